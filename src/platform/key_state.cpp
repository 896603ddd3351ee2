/*
 * Holds the shared 256-byte key table and its all-up reset.
 */
#include "platform/key_state.h"

#include <cstring>

u8 key_state[256];

void key_state_clear() {
    std::memset(key_state, 0, sizeof key_state);
}
