// The system's smaller services through their table slots: versions, digests, the
// C library of the system, the system's modules by number, power, system parameters,
// the real-time clock's calendar and the DMA copier.

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/guest_log.h"
#include "kernel/kernel_fixture.h"
#include "kernel/module_services.h"
#include "kernel/pad_services.h"
#include "kernel/power_utility.h"
#include "kernel/rtc.h"
#include "kernel/sysclib.h"
#include "kernel/system_info.h"
#include "platform/key_state.h"

namespace {

// Drives system services by name through the emulated CPU: arguments go into registers, and
// results come back from v0, the first float register and guest RAM. The fixture's helpers move
// strings, bytes and hex text between the host and RAM, and the tests share the scratch addresses
// kA, kB and kOut. The calendar and pad fixtures build on it with dates, ticks and host key
// states. Many tests are sequences in which a call relies on what earlier calls left loaded,
// registered or stored, and several end with kernel_reset to show that this state goes away.
class system_extras_test : public kernel_test {
protected:
    static constexpr u32 kA = 0x08200000;
    static constexpr u32 kB = 0x08300000;
    static constexpr u32 kOut = 0x08400000;

    u32 v0() const { return cpu.gpr[2]; }
    // Keeps what call returns in cost and hands back v0, so a test can check the result first and
    // the cost afterwards. The next ask overwrites cost.
    u32 ask(const char* name, std::initializer_list<u32> args = {}) {
        cost = call(name, args);
        return v0();
    }
    // Writes exactly the bytes of the string and adds no terminator. Callers that need a C string
    // in RAM append the zero themselves.
    void put(u32 at, const std::string& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i)
            mem_write8(at + static_cast<u32>(i), static_cast<u8>(bytes[i]));
    }
    // Reads a fixed count and keeps zero bytes, so a comparison can cover a terminator and the
    // bytes after it.
    std::string get(u32 at, u32 n) {
        std::string s;
        for (u32 i = 0; i < n; ++i) s += static_cast<char>(mem_read8(at + i));
        return s;
    }
    std::string text(u32 at) {
        std::string s;
        // The 4096-character limit ends the loop when a service leaves no terminator, so such a
        // failure shows as a wrong string and not as a hang.
        for (u32 c; (c = mem_read8(at)) != 0 && s.size() < 4096; ++at) s += static_cast<char>(c);
        return s;
    }
    // Writes the high half of each byte first and in lower case, to match the digests' usual
    // spelling: the byte 0xD4 becomes "d4".
    std::string hex(u32 at, u32 n) {
        static const char* d = "0123456789abcdef";
        std::string s;
        for (u32 i = 0; i < n; ++i) {
            const u32 b = mem_read8(at + i);
            s += d[b >> 4];
            s += d[b & 15];
        }
        return s;
    }
    i32 cost = 0;
};

// ---- versions, caches, digests --------------------------------------------------

TEST_F(system_extras_test, versions_and_caches) {
    EXPECT_EQ(ask("sceKernelDevkitVersion"), FIRMWARE_VERSION);
    EXPECT_EQ(ask("sceKernelGetCompiledSdkVersion"), 0u);
    // The version recorded here is what the next call must read back. Before it the getter gives
    // 0, and after the reset below it gives 0 again.
    EXPECT_EQ(ask("sceKernelSetCompiledSdkVersion603_605", {0x06030010}), 0u);
    EXPECT_EQ(ask("sceKernelGetCompiledSdkVersion"), 0x06030010u);
    EXPECT_EQ(ask("sceKernelSetCompilerVersion", {0x30306}), 0u);
    // 0x01800000 bytes is 24 MiB.
    EXPECT_EQ(ask("sceKernelTotalMemSize"), 0x01800000u);
    for (const char* name : {"sceKernelDcacheWritebackInvalidateAll",
                             "sceKernelDcacheWritebackRange", "sceKernelDcacheInvalidateRange",
                             "sceKernelIcacheInvalidateAll", "sceKernelIcacheInvalidateRange"}) {
        // A leftover 7 in v0 makes a service that forgets to set its result fail the check for 0.
        cpu.gpr[2] = 7;
        EXPECT_EQ(ask(name, {kA, 64}), 0u) << name;
    }
    EXPECT_EQ(ask("sceKernelStdin"), IO_STDIN_HANDLE);
    kernel_reset(kernel);  // a new program has recorded nothing
    EXPECT_EQ(ask("sceKernelGetCompiledSdkVersion"), 0u);
}

TEST_F(system_extras_test, digests_of_known_strings) {
    const struct {
        const char* function;
        const char* input;
        u32 size;
        const char* digest;
    } cases[] = {
        {"sceKernelUtilsMd5Digest", "", 16, "d41d8cd98f00b204e9800998ecf8427e"},
        {"sceKernelUtilsMd5Digest", "abc", 16, "900150983cd24fb0d6963f7d28e17f72"},
        {"sceKernelUtilsSha1Digest", "", 20, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"sceKernelUtilsSha1Digest", "abc", 20, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"sceKernelUtilsSha1Digest", "The quick brown fox jumps over the lazy dog", 20,
         "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // Only the text goes into RAM, and its length is passed separately. For the empty input
        // nothing is written and the length is 0, which must still give the digest of no data.
        put(kA, c.input);
        EXPECT_EQ(ask(c.function, {kA, static_cast<u32>(std::strlen(c.input)), kOut}), 0u);
        EXPECT_EQ(hex(kOut, c.size), c.digest);
    }
    // Ranges that leave RAM are refused without a byte written.
    mem_write32(kOut, 0x11111111);
    // The source has 16 bytes before RAM ends at 0x0A000000, but 0x20 are asked for.
    EXPECT_EQ(ask("sceKernelUtilsMd5Digest", {0x09FFFFF0, 0x20, kOut}), 0xFFFFFFFFu);
    // Here the input is fine and the output is not: a SHA-1 digest takes 20 bytes and only 16 are
    // left at 0x09FFFFF0.
    EXPECT_EQ(ask("sceKernelUtilsSha1Digest", {kA, 3, 0x09FFFFF0}), 0xFFFFFFFFu);
    // The length alone carries the source out of RAM: 0x08200000 + 0x08000000 is 0x10200000.
    EXPECT_EQ(ask("sceKernelUtilsMd5Digest", {kA, 0x08000000, kOut}), 0xFFFFFFFFu);
    // The two refused MD5 calls were aimed at kOut, so the marker written before them must still
    // be there.
    EXPECT_EQ(mem_read32(kOut), 0x11111111u);
}

TEST_F(system_extras_test, dmac_copies_inside_ram) {
    put(kA, "0123456789");
    EXPECT_EQ(ask("sceDmacMemcpy", {kB, kA, 10}), 0u);
    EXPECT_EQ(get(kB, 10), "0123456789");
    // Copies "012345" two bytes up over itself. A plain ascending byte copy would read bytes it
    // had already replaced and give "0101010189", so the copier has to act as memmove does.
    EXPECT_EQ(ask("sceDmacTryMemcpy", {kA + 2, kA, 6}), 0u);  // overlapping
    EXPECT_EQ(get(kA, 10), "0101234589");
    // A size of zero is an error here, unlike in the memory functions of the C library.
    EXPECT_EQ(ask("sceDmacMemcpy", {kB, kA, 0}), DMAC_ERROR_INVALID_ARGUMENT);
    // Four of the eight bytes would land past the end of RAM.
    EXPECT_EQ(ask("sceDmacMemcpy", {0x09FFFFFC, kA, 8}), DMAC_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(ask("sceDmacMemcpy", {kB, 0x00010000, 8}), DMAC_ERROR_INVALID_ARGUMENT);
    // kB + 0xFFFFFFF0 wraps in 32 bits to 0x082FFFF0, which lies in RAM again. A range check that
    // adds without care for the wrap would accept this size.
    EXPECT_EQ(ask("sceDmacMemcpy", {kB, kA, 0xFFFFFFF0}), DMAC_ERROR_INVALID_ARGUMENT);
}

// ---- sysclib --------------------------------------------------------------------

// Each case sets kA and kB, runs one function with a0-a2, and checks v0 (as an offset
// from kA or kB where the function gives a pointer) and the bytes at kA after it.
struct sysclib_case {
    const char* function;
    const char* a;  // text at kA (with its terminator)
    const char* b;  // text at kB
    u32 a0, a1, a2;
    // The value -1 also means "v0 is not checked", except for memcmp, strcmp and strtol, where it
    // is a real result. An unsigned result of all ones is written 0xFFFFFFFF, which as an i64 is
    // 4294967295 and so is still checked.
    i64 result;           // v0; pointers as kA/kB + offset
    const char* a_after;  // the first bytes at kA afterwards (null: not checked)
};

// The same addresses as kA and kB in the fixture, so its helpers and these tables speak of the
// same RAM.
constexpr u32 A = 0x08200000, B = 0x08300000;

TEST_F(system_extras_test, sysclib_functions_on_a_table_of_cases) {
    // Argument order follows each function: bcopy takes the source first, so A, A + 1, 4 turns
    // "abcdef" into "aabcdf". In the unsigned strcmp case 0xFF is 255 and beats 'a' (97), while as
    // a signed char it would be -1 and lose.
    const sysclib_case cases[] = {
        {"memset", "abcdef", "", A + 1, 'x', 3, A + 1, "axxxef"},
        {"memcpy", "abcdef", "XYZ", A, B, 3, A, "XYZdef"},
        {"memmove", "abcdef", "", A + 2, A, 4, A + 2, "ababcd"},  // forward overlap
        {"memmove", "abcdef", "", A, A + 2, 4, A, "cdefef"},      // backward overlap
        {"bcopy", "abcdef", "", A, A + 1, 4, -1, "aabcdf"},
        {"bzero", "abcdef", "", A + 2, 2, 0, -1, "ab\0\0ef"},
        {"memcmp", "abcd", "abce", A, B, 4, -1, nullptr},
        {"memcmp", "abcd", "abce", A, B, 3, 0, nullptr},
        {"memchr", "hello", "", A, 'l', 5, A + 2, nullptr},
        {"memchr", "hello", "", A, 'z', 5, 0, nullptr},
        {"strlen", "hello", "", A, 0, 0, 5, nullptr},
        {"strlen", "", "", A, 0, 0, 0, nullptr},
        {"strnlen", "hello", "", A, 3, 0, 3, nullptr},
        {"strcpy", "zzzzzzz", "abc", A, B, 0, A, "abc\0zzz"},
        {"strncpy", "zzzzzzz", "abc", A, B, 5, A, "abc\0\0zz"},
        {"strncpy", "zzzzzzz", "abcdef", A, B, 3, A, "abczzzz"},  // no terminator added
        {"strcat", "ab", "cd", A, B, 0, A, "abcd\0zz"},
        {"strncat", "ab", "cdef", A, B, 2, A, "abcd\0zz"},
        {"strcmp", "abc", "abd", A, B, 0, -1, nullptr},
        {"strcmp", "abd", "abc", A, B, 0, 1, nullptr},
        {"strcmp", "abc", "abc", A, B, 0, 0, nullptr},
        {"strcmp", "ab", "abc", A, B, 0, -'c', nullptr},
        {"strcmp", "\xff", "a", A, B, 0, 0xFF - 'a', nullptr},  // bytes compare unsigned
        {"strncmp", "abcx", "abcy", A, B, 3, 0, nullptr},
        {"strchr", "a/b/c", "", A, '/', 0, A + 1, nullptr},
        {"strchr", "abc", "", A, 0, 0, A + 3, nullptr},  // the terminator is found
        {"strchr", "abc", "", A, 'z', 0, 0, nullptr},
        {"strrchr", "a/b/c", "", A, '/', 0, A + 3, nullptr},
        {"strstr", "find the needle", "needle", A, B, 0, A + 9, nullptr},
        {"strstr", "find the needle", "pin", A, B, 0, 0, nullptr},
        {"strstr", "abc", "", A, B, 0, A, nullptr},
        {"strtol", "  -42xyz", "", A, 0, 10, -42, nullptr},
        {"strtol", "0x1F", "", A, 0, 16, 31, nullptr},
        {"strtol", "0777", "", A, 0, 0, 511, nullptr},
        {"strtol", "99999999999", "", A, 0, 10, 0x7FFFFFFF, nullptr},  // saturates at 32 bits
        {"strtoul", "4294967295", "", A, 0, 10, 0xFFFFFFFF, nullptr},
        {"strtoul", "-1", "", A, 0, 10, 0xFFFFFFFF, nullptr},
        {"toupper", "", "", 'q', 0, 0, 'Q', nullptr},
        {"toupper", "", "", '5', 0, 0, '5', nullptr},
        {"tolower", "", "", 'Q', 0, 0, 'q', nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.function << " \"" << c.a << "\" \"" << c.b << "\"");
        // 'z' after the text shows any byte written past where it should stop.
        for (u32 i = 0; i < 16; ++i) mem_write8(A + i, i < 8 ? 'z' : 0);
        // The zero is added back because put copies only the string's own bytes. The text "ab"
        // leaves "ab\0zzzzz" at A, and after strcat with "cd" the first seven bytes must be
        // "abcd\0zz".
        put(A, std::string(c.a) + '\0');
        put(B, std::string(c.b) + '\0');
        // A value no case expects, so that a function leaving v0 alone fails wherever its result
        // is checked.
        cpu.gpr[2] = 0xDEAD;
        ask(c.function, {c.a0, c.a1, c.a2});
        // Skips the v0 check for bcopy and bzero, whose rows hold -1 because they give no result.
        // A new function that can really return -1 has to be named here, or its result goes
        // unchecked.
        if (c.result != -1 || std::string(c.function) == "memcmp" ||
            std::string(c.function) == "strcmp" || std::string(c.function) == "strtol") {
            // For the two comparisons only the sign counts, so both sides are reduced to -1, 0 or
            // 1. For "ab" against "abc" the table holds -'c', which is -99, and a v0 of -1 or -99
            // passes alike.
            const i64 got =
                std::string(c.function) == "memcmp" || std::string(c.function) == "strcmp"
                    ? (static_cast<i32>(v0()) > 0) - (static_cast<i32>(v0()) < 0)
                    : static_cast<i64>(v0());
            // v0 is widened without its sign, so the expected value is cut to 32 bits first. For
            // strtol's -42 both sides become 4294967254 (0xFFFFFFD6).
            const i64 want =
                std::string(c.function) == "memcmp" || std::string(c.function) == "strcmp"
                    ? (c.result > 0) - (c.result < 0)
                    : static_cast<i64>(static_cast<u32>(c.result));
            EXPECT_EQ(got, want);
        }
        if (c.a_after) {
            // Expected bytes may hold zeros, where strlen would stop too early: for bzero's
            // "ab\0\0ef" it gives 2, not 6. These functions therefore get a fixed length, and the
            // test on "strn" covers both strncpy and strncat. A new row with a zero inside a_after
            // needs a length here as well.
            const size_t n = std::string(c.function) == "bzero"              ? 6
                             : std::string(c.function) == "strcpy"           ? 7
                             : std::string(c.function).rfind("strn", 0) == 0 ? 7
                             : std::string(c.function) == "strcat"           ? 7
                                                                   : std::strlen(c.a_after);
            EXPECT_EQ(get(A, static_cast<u32>(n)), std::string(c.a_after, n));
        }
    }
}

TEST_F(system_extras_test, strtol_sets_the_end_pointer) {
    // The explicit count keeps the written zero in the string: two spaces, three digits, three
    // letters and the terminator make 9.
    put(A, std::string("  123abc\0", 9));
    ask("strtol", {A, B, 10});
    EXPECT_EQ(v0(), 123u);
    // The end pointer counts the skipped spaces too: 2 spaces and 3 digits put it on the 'a' at A
    // + 5.
    EXPECT_EQ(mem_read32(B), A + 5);
    put(A, std::string("xyz\0", 4));
    ask("strtoul", {A, B, 10});
    EXPECT_EQ(v0(), 0u);
    EXPECT_EQ(mem_read32(B), A);  // nothing read: the start
}

// A length that is really a pointer, strings without a terminator in RAM, and
// pointers outside RAM: each call stays bounded and touches nothing outside.
TEST_F(system_extras_test, sysclib_bounds_hostile_lengths_and_pointers) {
    put(A, "abc");
    EXPECT_EQ(ask("memset", {A, 'x', 0x08801234}), A);  // fills to the end of RAM, no further
    EXPECT_EQ(mem_read8(0x09FFFFFF), static_cast<u32>('x'));
    // The cost is limited as well. The length asked for is over 142 million bytes, but the charge
    // may not pass 50 plus a sixteenth of SYSCLIB_MAX_BYTES.
    EXPECT_LE(cost, 50 + static_cast<i32>(SYSCLIB_MAX_BYTES / 16));
    // The fill above left 'x' from A to the end of RAM. The checks below count on zeros there,
    // above all the memcmp that walks from A up to the 'z' run.
    mem_clear();
    // Only 16 of the 64 bytes would fit. The destination still comes back in v0, as the function
    // promises its callers.
    EXPECT_EQ(ask("memmove", {0x09FFFFF0, A, 0x40}), 0x09FFFFF0u);  // runs off the end: dropped
    EXPECT_EQ(ask("strlen", {0x00000010}), 0u);                    // unmapped reads as a terminator
    for (u32 i = 0; i < 16; ++i) mem_write8(0x09FFFFF0 + i, 'z');  // no zero before the end
    // The 16 'z' bytes reach the last byte of RAM, and the first unmapped address after them ends
    // the string.
    EXPECT_EQ(ask("strlen", {0x09FFFFF0}), 16u);
    EXPECT_EQ(ask("strnlen", {0x09FFFFF0, 4}), 4u);
    // Zeros on both sides up to the 'z' run near the end of RAM, then unmapped zeros.
    EXPECT_EQ(ask("memcmp", {A, 0x00000010, 0xFFFFFFFF}), static_cast<u32>('z'));
    EXPECT_EQ(ask("strcpy", {0x00000100, 0x09FFFFF0}), 0x100u);  // to nowhere
    // The search passes the last 'z', meets the unmapped zero and ends with a null result instead
    // of running on.
    EXPECT_EQ(ask("strchr", {0x09FFFFF0, 'q'}), 0u);
}

TEST_F(system_extras_test, sprintf_formats_from_the_argument_registers) {
    put(B, std::string("name\0", 5));
    const struct {
        const char* format;
        // At most six values fit: the buffer and the format take two of the eight argument
        // registers that the loop below fills.
        std::initializer_list<u32> args;  // after the buffer and the format
        const char* out;
    } cases[] = {
        {"plain", {}, "plain"},
        {"%d|%i|%u", {static_cast<u32>(-5), 7, 0xFFFFFFFF}, "-5|7|4294967295"},
        {"%08x %X %#o", {0xBEEF, 0xABC, 8}, "0000beef ABC 010"},
        {"[%5s][%-5s][%.2s]", {B, B, B}, "[ name][name ][na]"},
        {"%c%c %%", {'o', 'k'}, "ok %"},
        {"%*d", {6, 42}, "    42"},
        {"%s", {0}, "(null)"},
        {"%lld", {0, 0x00000001, 0}, "4294967296"},                // a pair from an even register
        {"%d %d %d %d %d %d", {1, 2, 3, 4, 5, 6}, "1 2 3 4 5 6"},  // a2-a3, t0-t3
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        put(A + 0x100, std::string(c.format) + '\0');
        std::vector<u32> all = {kOut, A + 0x100};
        all.insert(all.end(), c.args.begin(), c.args.end());
        // Arguments 0 to 3 go to registers 4 to 7 and arguments 4 to 7 to registers 8 to 11. The
        // "%lld" case has its first value in register 6, so registers 6 and 7 form the pair: low
        // word 0 and high word 1 make 4294967296.
        for (size_t i = 0; i < all.size(); ++i) cpu.gpr[i < 4 ? 4 + i : 8 + i - 4] = all[i];
        call_by_index(static_cast<u32>(find_name("sprintf")));
        EXPECT_EQ(text(kOut), c.out);
        // The result counts the characters without the terminator.
        EXPECT_EQ(v0(), std::strlen(c.out));
    }
    // Arguments past the eight registers come from the stack.
    cpu.gpr[29] = A + 0x800;
    // The two pointers and the values 1 to 6 use up the eight registers, so the seventh %d takes
    // the word right at the stack pointer, with no gap before it.
    mem_write32(A + 0x800, 77);
    put(A + 0x100, std::string("%d %d %d %d %d %d %d\0", 21));
    call("sprintf", {kOut, A + 0x100, 1, 2, 3, 4, 5, 6});
    EXPECT_EQ(text(kOut), "1 2 3 4 5 6 77");
    // snprintf cuts to the size, terminator included, and returns the full length.
    put(A + 0x100, std::string("%s-%s\0", 6));
    // The '#' marks show where snprintf stops. With size 5, "name-name" is cut to four characters
    // and a zero, and the sixth byte keeps its mark.
    for (u32 i = 0; i < 8; ++i) mem_write8(kOut + i, '#');
    call("snprintf", {kOut, 5, A + 0x100, B, B});
    // "name-name" has 9 characters. The result is this full length, from which a caller can tell
    // that the text was cut.
    EXPECT_EQ(v0(), 9u);
    EXPECT_EQ(get(kOut, 6), std::string("name\0#", 6));
    call("snprintf", {kOut, 0, A + 0x100, B, B});
    EXPECT_EQ(mem_read8(kOut), static_cast<u32>('n'));  // size 0 writes nothing
}

// ---- the system's modules -------------------------------------------------------

TEST_F(system_extras_test, system_modules_load_by_number) {
    // The rows run in order on one kernel and do not undo each other. The net row for number 1
    // expects "already loaded" on its first call because the first row loaded that module, so
    // moving rows changes the results.
    const struct {
        const char* function;
        u32 id;
        u32 first, again;  // the first call's result and a second's
    } cases[] = {
        {"sceUtilityLoadModule", 0x100, 0, UTILITY_ERROR_MODULE_LOADED},
        {"sceUtilityLoadModule", 0x106, 0, UTILITY_ERROR_MODULE_LOADED},
        {"sceUtilityLoadModule", 0x303, 0, UTILITY_ERROR_MODULE_LOADED},
        {"sceUtilityLoadModule", 0x600, 0, UTILITY_ERROR_MODULE_LOADED},
        {"sceUtilityLoadModule", 0x107, UTILITY_ERROR_BAD_MODULE, UTILITY_ERROR_BAD_MODULE},
        {"sceUtilityLoadModule", 0x601, UTILITY_ERROR_BAD_MODULE, UTILITY_ERROR_BAD_MODULE},
        {"sceUtilityLoadModule", 0, UTILITY_ERROR_BAD_MODULE, UTILITY_ERROR_BAD_MODULE},
        {"sceUtilityLoadModule", 0xFFFFFFFF, UTILITY_ERROR_BAD_MODULE, UTILITY_ERROR_BAD_MODULE},
        {"sceUtilityLoadAvModule", 0, 0, UTILITY_ERROR_MODULE_LOADED},
        {"sceUtilityLoadAvModule", 8, UTILITY_ERROR_BAD_MODULE, UTILITY_ERROR_BAD_MODULE},
        {"sceUtilityLoadNetModule", 1, UTILITY_ERROR_MODULE_LOADED, UTILITY_ERROR_MODULE_LOADED},
        {"sceUtilityLoadNetModule", 0, UTILITY_ERROR_BAD_MODULE, UTILITY_ERROR_BAD_MODULE},
        {"sceUtilityLoadUsbModule", 1, 0, UTILITY_ERROR_MODULE_LOADED},
        {"sceUtilityLoadUsbModule", 5, UTILITY_ERROR_BAD_MODULE, UTILITY_ERROR_BAD_MODULE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.function << " " << std::hex << c.id);
        EXPECT_EQ(ask(c.function, {c.id}), c.first);
        // The second call tells the two refusals apart: a module that loaded is now reported as
        // loaded, while an unknown number stays a bad module.
        EXPECT_EQ(ask(c.function, {c.id}), c.again);
    }
    // The net form's 1 is module 0x100, loaded above: one list behind both forms.
    EXPECT_EQ(ask("sceUtilityUnloadNetModule", {1}), 0u);
    // The net form has its own code for a module that is not loaded. The next line asks for the
    // same module by its full number and gets the general code.
    EXPECT_EQ(ask("sceUtilityUnloadNetModule", {1}), NET_ERROR_MODULE_NOT_LOADED);
    EXPECT_EQ(ask("sceUtilityUnloadModule", {0x100}), UTILITY_ERROR_MODULE_NOT_LOADED);
    EXPECT_EQ(ask("sceUtilityUnloadAvModule", {3}), 0u);  // 0x303
    // Loading succeeds again only because the AV form's 3 took out the module that the table had
    // loaded as 0x303.
    EXPECT_EQ(ask("sceUtilityLoadModule", {0x303}), 0u);
    EXPECT_EQ(ask("sceUtilityUnloadUsbModule", {1}), 0u);
    // An unknown number is reported as such and not as a module that is not loaded.
    EXPECT_EQ(ask("sceUtilityUnloadModule", {0x999}), UTILITY_ERROR_BAD_MODULE);
    kernel_reset(kernel);  // a new program starts with none loaded
    // 0x106 was loaded by the table and not unloaded since, so a result of 0 shows that the reset
    // emptied the list.
    EXPECT_EQ(ask("sceUtilityLoadModule", {0x106}), 0u);
}

TEST_F(system_extras_test, loaded_modules_unload_and_free_their_range) {
    // A module as sceKernelLoadModule leaves it: a record and its image's ranges.
    psp_module* m = new_record<psp_module>();
    m->base = 0x08900000;
    m->low = 0x08900000;
    // The upper bound is exclusive: below, 0x08903FFC still belongs to the module and 0x08904000
    // does not.
    m->high = 0x08904000;
    const i32 uid = add_object(kernel.modules, m);
    ASSERT_GT(uid, 0);
    kernel.segments.add_range(0x08800000, 0x1000);  // something else, kept
    // The image is held as two ranges, 0x3000 and 0x1000 bytes, which together fill 0x08900000 to
    // 0x08904000. Unloading has to drop both, not just the one that starts at the base.
    kernel.segments.add_range(0x08900000, 0x3000);
    kernel.segments.add_range(0x08903000, 0x1000);
    EXPECT_EQ(ask("sceKernelGetModuleIdByAddress", {0x08903FFC}), static_cast<u32>(uid));
    EXPECT_EQ(ask("sceKernelGetModuleIdByAddress", {0x08904000}), KERNEL_ERROR_UNKNOWN_MODULE);
    // A nonzero marker, so that the 0 read back after the stop is known to have been written
    // through the fourth argument.
    mem_write32(kOut, 0xFFFF);
    EXPECT_EQ(ask("sceKernelStopModule", {static_cast<u32>(uid), 0, 0, kOut, 0}), 0u);
    EXPECT_EQ(mem_read32(kOut), 0u);
    EXPECT_EQ(ask("sceKernelUnloadModule", {static_cast<u32>(uid)}), 0u);
    EXPECT_EQ(kernel.modules.Count(), 0);
    // Stops the test when the count is wrong, before at(0) is used on a list that might be empty.
    ASSERT_EQ(kernel.segments.Count(), 1);
    EXPECT_EQ(kernel.segments.at(0)->address, 0x08800000u);
    // The uid is dead after the unload, so a second unload and a later stop both fail as for an
    // unknown module.
    EXPECT_EQ(ask("sceKernelUnloadModule", {static_cast<u32>(uid)}), KERNEL_ERROR_UNKNOWN_MODULE);
    EXPECT_EQ(ask("sceKernelStopModule", {static_cast<u32>(uid)}), KERNEL_ERROR_UNKNOWN_MODULE);
    EXPECT_EQ(ask("sceKernelGetModuleIdByAddress", {0x08900000}), KERNEL_ERROR_UNKNOWN_MODULE);
}

TEST_F(system_extras_test, the_main_module_unloading_itself_ends_the_run) {
    // The hook below is a lambda without captures, so what it records has to be static. The count
    // is set to 0 by hand because a static keeps its value if the test runs again in the same
    // process.
    static u32 status;
    static int exits;
    exits = 0;
    kernel_exit_game = [](u32 s) { status = s, ++exits; };
    boot();
    guest_call("sceKernelSelfStopUnloadModule", {1, 0, 0});
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(status, 0u);
    // After asking for the exit the calling thread must not run on, so it is left waiting.
    EXPECT_EQ(main_thread->state, THREAD_WAITING);
    // The first call parked the thread. It is made ready by hand so that the same thread can make
    // the second call.
    main_thread->state = THREAD_READY;
    // In this form the first argument is the exit status, 3, whereas the call above gave 1 first
    // and still ended with status 0. It also enters by the syscall door.
    guest_call("sceKernelStopUnloadSelfModuleWithStatus", {3, 0, 0, 0, 0}, door::syscall);
    EXPECT_EQ(exits, 2);
    EXPECT_EQ(status, 3u);
    // The hook is global, so it is taken down before other tests run.
    kernel_exit_game = nullptr;
}

// ---- power and system parameters ------------------------------------------------

TEST_F(system_extras_test, power_keeps_the_clocks_set_and_lists_callbacks) {
    EXPECT_EQ(ask("scePowerGetCpuClockFrequencyInt"), 222u);
    EXPECT_EQ(ask("scePowerGetBusClockFrequency"), 111u);
    // The last two values are the CPU and the bus clock, as the reads below show: 333 and 166.
    EXPECT_EQ(ask("scePowerSetClockFrequency", {333, 333, 166}), 0u);
    EXPECT_EQ(ask("scePowerGetCpuClockFrequency"), 333u);
    EXPECT_EQ(ask("scePowerGetBusClockFrequencyInt"), 166u);
    // The float form returns its result in floating-point register 0 and not in v0. The bits are
    // copied out of the register with memcpy.
    call("scePowerGetCpuClockFrequencyFloat");
    float f;
    std::memcpy(&f, &cpu.fpr[0], 4);
    EXPECT_EQ(f, 333.0f);
    EXPECT_EQ(ask("scePowerSetCpuClockFrequency", {100}), 0u);
    EXPECT_EQ(ask("scePowerGetCpuClockFrequency"), 100u);
    // 333 is accepted above and 334 is refused here. The refused values leave the clock alone, so
    // the read at the end still gives 100.
    EXPECT_EQ(ask("scePowerSetCpuClockFrequency", {334}), POWER_ERROR_INVALID_VALUE);
    EXPECT_EQ(ask("scePowerSetBusClockFrequency", {0}), POWER_ERROR_INVALID_VALUE);
    EXPECT_EQ(ask("scePowerGetCpuClockFrequency"), 100u);

    EXPECT_EQ(ask("scePowerRegisterCallback", {0xFFFFFFFF, 5}), 0u);  // first free slot
    EXPECT_EQ(ask("scePowerRegisterCallback", {0xFFFFFFFF, 6}), 1u);
    // Asking for a numbered slot fails when it is taken, and slot 1 was filled by the call before.
    // Slot 16 is refused as a bad number instead.
    EXPECT_EQ(ask("scePowerRegisterCallback", {1, 7}), POWER_ERROR_NO_SLOT);
    EXPECT_EQ(ask("scePowerRegisterCallback", {16, 7}), POWER_ERROR_INVALID_VALUE);
    EXPECT_EQ(ask("scePowerUnregisterCallback", {1}), 0u);
    // This name works on the same slots as the one above, which has just freed slot 1, so there is
    // nothing left to release.
    EXPECT_EQ(ask("scePowerUnregitserCallback", {1}), POWER_ERROR_SLOT_FREE);

    const struct {
        const char* function;
        u32 value;
    } battery[] = {
        {"scePowerIsPowerOnline", 1},
        {"scePowerIsBatteryExist", 1},
        {"scePowerIsBatteryCharging", 0},
        {"scePowerIsLowBattery", 0},
        {"scePowerGetBatteryLifePercent", 100},
        {"scePowerGetBatteryLifeTime", 300},
        {"scePowerTick", 0},
    };
    for (const auto& b : battery) EXPECT_EQ(ask(b.function, {0}), b.value) << b.function;
    kernel_reset(kernel);
    EXPECT_EQ(ask("scePowerGetCpuClockFrequency"), 222u);
    // Slot 0 was still held before the reset, so getting it again shows that the callback list was
    // emptied along with the clocks.
    EXPECT_EQ(ask("scePowerRegisterCallback", {0xFFFFFFFF, 5}), 0u);
}

TEST_F(system_extras_test, system_parameters) {
    const time_t now = std::time(nullptr);
    tm local{};
    // Time zone and daylight saving are taken from the host, so the expected values are worked out
    // from its local time. tm_gmtoff is in seconds: -18000 becomes -300 minutes, stored as
    // 0xFFFFFED4.
    localtime_r(&now, &local);
    const struct {
        u32 id;
        u32 value;
    } cases[] = {
        {SYSTEMPARAM_LANGUAGE, 1},
        {SYSTEMPARAM_BUTTON_ASSIGN, 1},
        {SYSTEMPARAM_TIME_FORMAT, 0},
        {SYSTEMPARAM_DATE_FORMAT, 0},
        {SYSTEMPARAM_TIMEZONE, static_cast<u32>(static_cast<i32>(local.tm_gmtoff / 60))},
        {SYSTEMPARAM_DAYLIGHT_SAVING, local.tm_isdst > 0 ? 1u : 0u},
        {SYSTEMPARAM_ADHOC_CHANNEL, 0},
    };
    for (const auto& c : cases) {
        // A marker that none of the expected values equals, so a service that returns 0 without
        // writing is caught.
        mem_write32(kOut, 0xEEEE);
        EXPECT_EQ(ask("sceUtilityGetSystemParamInt", {c.id, kOut}), 0u) << c.id;
        EXPECT_EQ(mem_read32(kOut), c.value) << c.id;
    }
    // The nickname is text, so the integer form refuses it. The string form below refuses 8 in the
    // same way.
    EXPECT_EQ(ask("sceUtilityGetSystemParamInt", {SYSTEMPARAM_NICKNAME, kOut}),
              SYSTEMPARAM_ERROR_FAIL);
    EXPECT_EQ(ask("sceUtilityGetSystemParamInt", {10, kOut}), SYSTEMPARAM_ERROR_FAIL);
    EXPECT_EQ(ask("sceUtilityGetSystemParamInt", {8, 0x00000010}), SYSTEMPARAM_ERROR_FAIL);

    for (u32 i = 0; i < 8; ++i) mem_write8(kOut + i, '#');
    EXPECT_EQ(ask("sceUtilityGetSystemParamString", {1, kOut, 128}), 0u);
    // The fifth byte keeps its '#': only the text and its terminator are written, not the whole
    // 128 bytes offered.
    EXPECT_EQ(get(kOut, 5), std::string("Oru\0#", 5));
    EXPECT_EQ(ask("sceUtilityGetSystemParamString", {1, kOut, 3}), 0u);  // cut to fit
    // With size 3 there is room for "Or" and a zero. The fourth byte is the terminator left by the
    // call before.
    EXPECT_EQ(get(kOut, 4), std::string("Or\0\0", 4));
    EXPECT_EQ(ask("sceUtilityGetSystemParamString", {8, kOut, 128}), SYSTEMPARAM_ERROR_FAIL);
    // Only two bytes of RAM are left at this address, too few for the name and its terminator.
    EXPECT_EQ(ask("sceUtilityGetSystemParamString", {1, 0x09FFFFFE, 128}), SYSTEMPARAM_ERROR_FAIL);
}

TEST_F(system_extras_test, dialogs_fail_and_say_so) {
    // Static because the log hook is a lambda without captures. It is cleared first in case the
    // test runs twice in one process.
    static std::vector<std::string> lines;
    lines.clear();
    guest_log_output = [](const char* line) { lines.push_back(line); };
    for (const char* name :
         {"sceUtilitySavedataInitStart", "sceUtilityMsgDialogInitStart", "sceUtilityOskInitStart"})
        EXPECT_EQ(ask(name, {kA}), UTILITY_ERROR_DIALOG_NOT_BUILT) << name;
    EXPECT_EQ(ask("sceUtilityMsgDialogGetStatus"), 0u);
    // Taken down before the ASSERT, which would leave the test on failure with the hook still
    // pointing at this lambda.
    guest_log_output = nullptr;
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find("sceUtilityMsgDialogInitStart"), std::string::npos);
}

// ---- the real-time clock --------------------------------------------------------

class rtc_test : public system_extras_test {
protected:
    // The date in guest RAM takes 16 bytes: six 16-bit fields from year to second, then the
    // microseconds as a 32-bit word at offset 12.
    void put_date(u32 at, rtc_date d) {
        mem_write16(at, static_cast<u32>(d.year));
        mem_write16(at + 2, static_cast<u32>(d.month));
        mem_write16(at + 4, static_cast<u32>(d.day));
        mem_write16(at + 6, static_cast<u32>(d.hour));
        mem_write16(at + 8, static_cast<u32>(d.minute));
        mem_write16(at + 10, static_cast<u32>(d.second));
        mem_write32(at + 12, d.microsecond);
    }
    std::string date_at(u32 at) {
        char s[64];
        std::snprintf(s, sizeof s, "%04u-%02u-%02u %02u:%02u:%02u.%06u", mem_read16(at),
                      mem_read16(at + 2), mem_read16(at + 4), mem_read16(at + 6),
                      mem_read16(at + 8), mem_read16(at + 10), mem_read32(at + 12));
        return s;
    }
    // A tick is 64 bits with the low word first.
    u64 tick_at(u32 at) { return mem_read32(at) | u64(mem_read32(at + 4)) << 32; }
    void put_tick(u32 at, u64 t) {
        mem_write32(at, static_cast<u32>(t));
        mem_write32(at + 4, static_cast<u32>(t >> 32));
    }
    // The tick of a date, through sceRtcGetTick.
    u64 tick_of(rtc_date d) {
        // tick_of and date_of both use kA and kB as scratch. A value that has to outlive such a
        // call belongs in kOut, where the tests below keep their starting ticks.
        put_date(kA, d);
        EXPECT_EQ(ask("sceRtcGetTick", {kA, kB}), 0u);
        return tick_at(kB);
    }
    // The date of a tick, through sceRtcSetTick.
    std::string date_of(u64 t) {
        put_tick(kB, t);
        EXPECT_EQ(ask("sceRtcSetTick", {kA, kB}), 0u);
        return date_at(kA);
    }
};

TEST_F(rtc_test, ticks_count_microseconds_from_year_one) {
    EXPECT_EQ(tick_of({1, 1, 1, 0, 0, 0, 0}), 0u);
    EXPECT_EQ(tick_of({1970, 1, 1, 0, 0, 0, 0}), RTC_UNIX_EPOCH_TICK);
    // One second and 5 microseconds after the epoch: 1000000 + 5.
    EXPECT_EQ(tick_of({1970, 1, 1, 0, 0, 1, 5}), RTC_UNIX_EPOCH_TICK + 1000005);
    EXPECT_EQ(date_of(RTC_UNIX_EPOCH_TICK + 951782400ull * 1000000 + 7),
              "2000-02-29 00:00:00.000007");
    // A round trip at the last microsecond of year 9999 checks that both directions agree at the
    // far end of the calendar.
    EXPECT_EQ(date_of(tick_of({9999, 12, 31, 23, 59, 59, 999999})), "9999-12-31 23:59:59.999999");
    put_date(kA, {2023, 2, 29, 0, 0, 0, 0});  // no such day
    EXPECT_EQ(ask("sceRtcGetTick", {kA, kB}), RTC_ERROR_INVALID_VALUE);
    EXPECT_EQ(ask("sceRtcGetTick", {kA, 0x00000010}), RTC_ERROR_INVALID_VALUE);
}

TEST_F(rtc_test, date_arithmetic_across_a_leap_day) {
    const u64 feb28 = tick_of({2024, 2, 28, 12, 0, 0, 0});
    const struct {
        const char* function;
        // Adding -1 week passes only a low word of ones, so that amount is taken as a signed
        // 32-bit number. Adding -1 tick needs ones in both words. The microsecond case is 4 * 2^32
        // + 500000000 = 17679869184, or 4 h 54 min 39.869184 s after noon.
        u32 lo, hi;  // the amount (a 32-bit amount in lo)
        const char* date;
    } cases[] = {
        {"sceRtcTickAddDays", 1, 0, "2024-02-29 12:00:00.000000"},
        {"sceRtcTickAddDays", 2, 0, "2024-03-01 12:00:00.000000"},
        {"sceRtcTickAddHours", 36, 0, "2024-03-01 00:00:00.000000"},
        {"sceRtcTickAddWeeks", static_cast<u32>(-1), 0, "2024-02-21 12:00:00.000000"},
        {"sceRtcTickAddMinutes", 24 * 60, 0, "2024-02-29 12:00:00.000000"},
        {"sceRtcTickAddSeconds", 86400 * 2, 0, "2024-03-01 12:00:00.000000"},
        {"sceRtcTickAddMicroseconds", 0x1DCD6500, 0x4, "2024-02-28 16:54:39.869184"},
        {"sceRtcTickAddTicks", static_cast<u32>(-1), 0xFFFFFFFF, "2024-02-28 11:59:59.999999"},
        {"sceRtcTickAddMonths", 12, 0, "2025-02-28 12:00:00.000000"},
        {"sceRtcTickAddYears", 4, 0, "2028-02-28 12:00:00.000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        put_tick(kOut, feb28);
        EXPECT_EQ(ask(c.function, {kB, kOut, c.lo, c.hi}), 0u);
        // tick_at reads the sum out of kB before date_of writes over kB.
        EXPECT_EQ(date_of(tick_at(kB)), c.date);
    }
    // A leap day a year on, or a month on from January 31st, keeps to the month's end.
    put_tick(kOut, tick_of({2024, 2, 29, 0, 0, 0, 0}));
    ask("sceRtcTickAddYears", {kB, kOut, 1});
    EXPECT_EQ(date_of(tick_at(kB)), "2025-02-28 00:00:00.000000");
    put_tick(kOut, tick_of({2024, 1, 31, 0, 0, 0, 0}));
    ask("sceRtcTickAddMonths", {kB, kOut, 1});
    EXPECT_EQ(date_of(tick_at(kB)), "2024-02-29 00:00:00.000000");
    // Counts from January 31st again, because the start in kOut is untouched. Two months back is
    // November, which ends on the 30th.
    ask("sceRtcTickAddMonths", {kB, kOut, static_cast<u32>(-2)});
    EXPECT_EQ(date_of(tick_at(kB)), "2023-11-30 00:00:00.000000");
}

TEST_F(rtc_test, calendar_queries) {
    // 1900 and 2000 check the century rule: a year divisible by 100 is a leap year only if 400
    // divides it too. Months 0 and 13 lie just outside the range.
    const struct {
        i32 year, month;
        u32 days;
    } months[] = {{2024, 2, 29},
                  {2023, 2, 28},
                  {1900, 2, 28},
                  {2000, 2, 29},
                  {2023, 12, 31},
                  {2023, 4, 30},
                  {2023, 13, RTC_ERROR_INVALID_VALUE},
                  {2023, 0, RTC_ERROR_INVALID_VALUE}};
    for (const auto& m : months)
        EXPECT_EQ(
            ask("sceRtcGetDaysInMonth", {static_cast<u32>(m.year), static_cast<u32>(m.month)}),
            m.days)
            << m.year << "-" << m.month;
    for (const auto& [year, leap] : {std::pair{2024u, 1u}, {2023u, 0u}, {1900u, 0u}, {2000u, 1u}})
        EXPECT_EQ(ask("sceRtcIsLeapYear", {year}), leap) << year;
    // 0 is Sunday.
    EXPECT_EQ(ask("sceRtcGetDayOfWeek", {1970, 1, 1}), 4u);
    EXPECT_EQ(ask("sceRtcGetDayOfWeek", {2024, 2, 29}), 4u);
    EXPECT_EQ(ask("sceRtcGetDayOfWeek", {2000, 1, 2}), 0u);
    EXPECT_EQ(ask("sceRtcGetDayOfWeek", {1, 1, 1}), 1u);

    const struct {
        rtc_date d;
        // The code names the field at fault, counted from the year (-1) to the microsecond (-7).
        // Each failing row breaks one field only, so the order of the checks is not tested. The
        // day depends on month and year: February 29th passes in 2024 and gives -3 in 2023.
        i32 result;
    } checks[] = {
        {{2024, 2, 29, 23, 59, 59, 999999}, 0}, {{0, 1, 1, 0, 0, 0, 0}, -1},
        {{2024, 13, 1, 0, 0, 0, 0}, -2},        {{2023, 2, 29, 0, 0, 0, 0}, -3},
        {{2024, 1, 1, 24, 0, 0, 0}, -4},        {{2024, 1, 1, 0, 60, 0, 0}, -5},
        {{2024, 1, 1, 0, 0, 60, 0}, -6},        {{2024, 1, 1, 0, 0, 0, 1000000}, -7},
    };
    for (const auto& c : checks) {
        put_date(kA, c.d);
        EXPECT_EQ(static_cast<i32>(ask("sceRtcCheckValid", {kA})), c.result);
    }
}

TEST_F(rtc_test, current_time_and_conversions) {
    const u64 before = rtc_host_tick();
    EXPECT_EQ(ask("sceRtcGetCurrentTick", {kB}), 0u);
    const u64 now = tick_at(kB);
    EXPECT_GE(now, before);
    // Allows up to five seconds between the host's reading and the guest's, so a slow machine does
    // not fail the test.
    EXPECT_LT(now, before + 5000000);
    EXPECT_EQ(ask("sceRtcGetCurrentTick", {0x00000010}), RTC_ERROR_INVALID_VALUE);
    // Guest time moves the clock on.
    total_cycles += 333u * 1000000;
    ask("sceRtcGetCurrentTick", {kB});
    // 333 cycles count as one microsecond, so 333 million make a second. The match is exact, so
    // host time passing between the two reads must not show in the guest's clock.
    EXPECT_EQ(tick_at(kB) - now, 1000000u);

    // A clock in a time zone 90 minutes east reads 90 minutes later than UTC's.
    ask("sceRtcGetCurrentClock", {kA, 0});
    // The fields are read from kA before tick_of writes its own date there, so reusing the address
    // does no harm.
    const u64 utc =
        tick_of({static_cast<i32>(mem_read16(kA)), static_cast<i32>(mem_read16(kA + 2)),
                 static_cast<i32>(mem_read16(kA + 4)), static_cast<i32>(mem_read16(kA + 6)),
                 static_cast<i32>(mem_read16(kA + 8)), static_cast<i32>(mem_read16(kA + 10)),
                 mem_read32(kA + 12)});
    ask("sceRtcGetCurrentClock", {kOut, 90});
    const u64 east =
        tick_of({static_cast<i32>(mem_read16(kOut)), static_cast<i32>(mem_read16(kOut + 2)),
                 static_cast<i32>(mem_read16(kOut + 4)), static_cast<i32>(mem_read16(kOut + 6)),
                 static_cast<i32>(mem_read16(kOut + 8)), static_cast<i32>(mem_read16(kOut + 10)),
                 mem_read32(kOut + 12)});
    // The difference is 5400000000 microseconds, more than 32 bits hold, hence the ull.
    EXPECT_EQ(east - utc, 90ull * 60 * 1000000);

    const i64 offset = static_cast<i64>(host_utc_offset_minutes(std::time(nullptr))) * 60000000;
    put_tick(kA, now);
    EXPECT_EQ(ask("sceRtcConvertUtcToLocalTime", {kA, kB}), 0u);
    // West of UTC the offset is negative. Its cast to u64 wraps, and the addition wraps back,
    // which gives the subtraction wanted.
    EXPECT_EQ(tick_at(kB), now + static_cast<u64>(offset));
    EXPECT_EQ(ask("sceRtcConvertLocalTimeToUTC", {kB, kOut}), 0u);
    EXPECT_EQ(tick_at(kOut), now);
}

TEST_F(rtc_test, rfc3339_text) {
    put_tick(kB, tick_of({2024, 2, 29, 13, 5, 9, 250000}));
    EXPECT_EQ(ask("sceRtcFormatRFC3339", {kOut, kB, 0}), 0u);
    EXPECT_EQ(text(kOut), "2024-02-29T13:05:09.25+00:00");
    // The offset is in minutes: -330 is 5 h 30 min behind, so 13:05:09 reads 07:35:09. The tick
    // stays in UTC and only the text is shifted.
    ask("sceRtcFormatRFC3339", {kOut, kB, static_cast<u32>(-330)});
    EXPECT_EQ(text(kOut), "2024-02-29T07:35:09.25-05:30");
    // The text has 28 characters and a terminator, but only 16 bytes of RAM are left here.
    EXPECT_EQ(ask("sceRtcFormatRFC3339", {0x09FFFFF0, kB, 0}), RTC_ERROR_INVALID_VALUE);
    EXPECT_EQ(ask("sceRtcFormatRFC3339LocalTime", {kOut, kB}), 0u);
    // The zone depends on the host, so only the length is checked, which is the same for each
    // offset of the form +hh:mm.
    EXPECT_EQ(text(kOut).size(), 28u);
}

}  // namespace

// ---- pad extras -----------------------------------------------------------------

namespace {

class pad_extras_test : public system_extras_test {
protected:
    void SetUp() override {
        // The key table is global to the process. It is cleared after the base is set up and again
        // before the base is torn down, so held keys do not leak from one test into another.
        system_extras_test::SetUp();
        key_state_clear();
    }
    void TearDown() override {
        key_state_clear();
        system_extras_test::TearDown();
    }
    // Replaces the whole set of held keys: one that is left out of the list counts as released.
    void hold(std::initializer_list<u8> keys) {
        key_state_clear();
        for (u8 k : keys) key_state[k] = KEY_STATE_DOWN;
    }
    // make, break, press, release
    std::vector<u32> latch_words(const char* function) {
        EXPECT_EQ(ask(function, {kOut}), 1u);
        return {mem_read32(kOut), mem_read32(kOut + 4), mem_read32(kOut + 8),
                mem_read32(kOut + 12)};
    }
};

TEST_F(pad_extras_test, sampling_settings_are_kept) {
    EXPECT_EQ(ask("sceCtrlSetSamplingCycle", {16666}), 0u);
    EXPECT_EQ(ask("sceCtrlSetSamplingCycle", {0}), 16666u);  // the previous cycle
    EXPECT_EQ(ask("sceCtrlSetSamplingCycle", {100}), PAD_ERROR_INVALID_VALUE);
    EXPECT_EQ(ask("sceCtrlGetSamplingCycle", {kOut}), 0u);
    // The refused cycle of 100 has changed nothing, so the 0 set before it is still there.
    EXPECT_EQ(mem_read32(kOut), 0u);
    EXPECT_EQ(ask("sceCtrlSetSamplingMode", {PAD_MODE_ANALOG}), PAD_MODE_DIGITAL);
    EXPECT_EQ(ask("sceCtrlSetSamplingMode", {2}), PAD_ERROR_INVALID_VALUE);
    ask("sceCtrlGetSamplingMode", {kOut});
    // Mode 2 was refused, so the analog mode set before it stands until the reset puts the digital
    // one back.
    EXPECT_EQ(mem_read32(kOut), PAD_MODE_ANALOG);
    kernel_reset(kernel);
    ask("sceCtrlGetSamplingMode", {kOut});
    EXPECT_EQ(mem_read32(kOut), PAD_MODE_DIGITAL);
}

TEST_F(pad_extras_test, latch_masks_across_two_reads) {
    const u32 kCross = 0x4000, kUp = 0x10;
    hold({0x44, 0x68});  // D: cross, numpad 8: up
    // Nothing was held before, so both buttons are new: they appear under make and press, and
    // release is the complement of press.
    EXPECT_EQ(latch_words("sceCtrlReadLatch"),
              (std::vector<u32>{kCross | kUp, 0, kCross | kUp, ~(kCross | kUp)}));
    hold({0x44});  // up released, cross still held
    EXPECT_EQ(latch_words("sceCtrlPeekLatch"), (std::vector<u32>{0, kUp, kCross, ~kCross}));
    EXPECT_EQ(latch_words("sceCtrlPeekLatch"),
              (std::vector<u32>{0, kUp, kCross, ~kCross}));  // a peek keeps it
    // Reading consumes the change. This call still reports "up" as let go, since the peeks left it
    // there, and the next read finds no change at all.
    EXPECT_EQ(latch_words("sceCtrlReadLatch"), (std::vector<u32>{0, kUp, kCross, ~kCross}));
    EXPECT_EQ(latch_words("sceCtrlReadLatch"), (std::vector<u32>{0, 0, kCross, ~kCross}));
    EXPECT_EQ(ask("sceCtrlReadLatch", {0x00000010}), PAD_ERROR_INVALID_VALUE);
}

TEST_F(pad_extras_test, negative_reads_invert_the_buttons) {
    hold({0x44});  // D: cross
    // Uses call directly because the cost, 100, is what is checked first.
    EXPECT_EQ(call("sceCtrlPeekBufferNegative", {kOut, 2}), 100);
    EXPECT_EQ(v0(), 2u);
    EXPECT_EQ(mem_read32(kOut + 4), ~0x4000u);
    // Two samples were asked for. Each is 16 bytes with the buttons at offset 4, so the second
    // sample's buttons are at 16 + 4.
    EXPECT_EQ(mem_read32(kOut + 16 + 4), ~0x4000u);
    // The read may put its caller to sleep, so it needs a booted main thread, while the peek above
    // ran without one.
    boot();
    guest_call("sceCtrlReadBufferNegative", {kOut, 1});
    EXPECT_EQ(mem_read32(kOut + 4), ~0x4000u);
    EXPECT_NE(main_thread->state, THREAD_READY);  // waits for the next sample
}

}  // namespace
