#pragma once

// Message boxes. A message is guest memory that starts with an 8-byte header (the
// link the kernel writes, a priority byte); it is linked in place, never copied. A
// receiver that finds the box empty waits, and the next send hands it the message.
// Messages queue first come first served, or by their priority byte with the
// message-priority attribute.

#include "core/types.h"

inline constexpr u32 KERNEL_ERROR_UNKNOWN_MBXID = 0x8002019B;
inline constexpr u32 KERNEL_ERROR_MBOX_NOMSG = 0x800201B2;
inline constexpr u32 MBX_ATTR_MESSAGE_PRIORITY = 0x400;
// Messages one box holds at most: a send past it is refused with the no-memory code,
// so that a priority insert (a walk of the queue) stays bounded.
inline constexpr u32 MBX_MESSAGE_CAP = 4096;

struct psp_mbx {
    u32 uid;
    char name[36];
    u32 attr;
    u32 first;  // guest address of the first message; 0 when empty
    u32 last;
    u32 count;
};

class psp_object_list;
psp_object_list& mbx_list();

// Empties the boxes, pipes, pools and timers.
void message_boxes_reset();
void install_message_box_handlers();
