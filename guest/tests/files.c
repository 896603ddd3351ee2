/* File and directory services, seen from a guest program.
 *
 * Run in a directory prepared by the test: CaseFile.txt ("hello", with known
 * times), sub/inner.txt ("xyz"), and outside.txt one level up, which the guest must
 * never reach. The program reports to files.txt; the test also looks at the host
 * files the program leaves behind. */

#include "oru_guest.h"
#include "oru_util.h"

/* Drives the guest's file and directory calls and records what they return through report; main
   saves the lines once at the end. Results are only recorded here, not judged. The groups share
   files on disk, so their order matters: test_open_flags leaves the r.txt that test_remove
   deletes, and test_seeks leaves the seek.txt that test_hostile reopens. Within a group, later
   lines often depend on the file position or handle state that earlier calls left behind. */
typedef struct open_case {
    const char* name;
    int flags;
    int existing; /* created with "12345" before the open */
} open_case;

/* Each opened case writes "ab", seeks to 0, writes "cd", seeks to 0 and reads. */
static const open_case open_cases[] = {
    {"r_missing.txt", IO_RDONLY, 0},
    {"r.txt", IO_RDONLY, 1},
    {"w_missing.txt", IO_WRONLY, 0},
    {"w.txt", IO_WRONLY, 1},
    {"rw.txt", IO_RDWR, 1},
    {"wc.txt", IO_WRONLY | IO_CREAT, 1},
    {"wct_new.txt", IO_WRONLY | IO_CREAT | IO_TRUNC, 0},
    {"rwct.txt", IO_RDWR | IO_CREAT | IO_TRUNC, 1},
    {"wa_new.txt", IO_WRONLY | IO_APPEND, 0},
    {"rwa.txt", IO_RDWR | IO_APPEND, 1},
    {"none.txt", 0, 1},
    {"none_missing.txt", 0, 0},
    {"wca.txt", IO_WRONLY | IO_CREAT | IO_APPEND, 1},
    {"ra_new.txt", IO_RDONLY | IO_APPEND, 0},
};

/* Truncates first, so the file holds exactly this text whatever was there before. The terminating
   zero is not written: "12345" gives a 5-byte file. */
static void write_file(const char* name, const char* text) {
    int fd = sceIoOpen(name, IO_WRONLY | IO_CREAT | IO_TRUNC, 0777);
    sceIoWrite(fd, text, strlen(text));
    sceIoClose(fd);
}

static void test_open_flags(void) {
    for (unsigned i = 0; i < sizeof open_cases / sizeof open_cases[0]; ++i) {
        const open_case* c = &open_cases[i];
        /* Cases without this flag rely on the directory not holding the file yet; nothing here
           deletes it. */
        if (c->existing) write_file(c->name, "12345");
        int fd = sceIoOpen(c->name, c->flags, 0777);
        /* A refused open is a result in its own right; the steps below need a descriptor. */
        if (fd < 0) {
            report("open_%s=%d", c->name, fd);
            continue;
        }
        /* The same steps run whatever the flags permit, so a write to a read-only file and a read
           from a write-only one are recorded too. Starting from "12345", the final content tells
           the modes apart: cd345 if writes land at the position, 12345abcd if each one goes to the
           end, cd after truncation. */
        int w1 = sceIoWrite(fd, "ab", 2);
        int s1 = sceIoLseek32(fd, 0, IO_SEEK_SET);
        int w2 = sceIoWrite(fd, "cd", 2);
        sceIoLseek32(fd, 0, IO_SEEK_SET);
        char buf[32];
        /* Zeroed, and read one byte short of its size, so buf is a terminated string even when the
           read fails. */
        memset(buf, 0, sizeof buf);
        int n = sceIoRead(fd, buf, sizeof buf - 1);
        int closed = sceIoClose(fd);
        report("open_%s=ok write=%d,%d seek=%d read=%d:%s close=%d", c->name, w1, w2, s1, n, buf,
               closed);
    }
}

/* Each step starts from the position the last one left. In the ten digits the end is 10, three
   back is 7 and the read there gives "78"; 2 plus 3 gives 5, and one before the end is 9. */
static void test_seeks(void) {
    write_file("seek.txt", "0123456789");
    int fd = sceIoOpen("seek.txt", IO_RDONLY, 0);
    char buf[8];
    report("seek32_end=%d", sceIoLseek32(fd, 0, IO_SEEK_END));
    report("seek32_cur=%d", sceIoLseek32(fd, -3, IO_SEEK_CUR));
    memset(buf, 0, sizeof buf);
    /* The read is an argument, so it has finished before report formats buf, which is passed as a
       pointer. */
    report("read_at_7=%d:%s", sceIoRead(fd, buf, 2), buf);
    report("seek64_set=%d", (int)sceIoLseek(fd, 2, IO_SEEK_SET));
    report("seek64_cur=%d", (int)sceIoLseek(fd, 3, IO_SEEK_CUR));
    s64 end = sceIoLseek(fd, -1, IO_SEEK_END);
    /* Printed as high word, then low word: 9 shows as 0:9, and a 64-bit -1 as ffffffff:ffffffff. */
    report("seek64_end=%x:%x", (u32)(end >> 32), (u32)end);
    /* Only the low word of the 64-bit offset is used; the high result word is 0. */
    s64 big = sceIoLseek(fd, 0x100000004LL, IO_SEEK_SET);
    report("seek64_big=%x:%x", (u32)(big >> 32), (u32)big);
    memset(buf, 0, sizeof buf);
    report("read_at_4=%d:%s", sceIoRead(fd, buf, 3), buf);
    report("seek32_before_start=%d", sceIoLseek32(fd, -20, IO_SEEK_SET));
    s64 bad = sceIoLseek(999, 0, IO_SEEK_SET);
    report("seek64_unknown=%x:%x", (u32)(bad >> 32), (u32)bad);
    report("seek32_unknown=%d", sceIoLseek32(999, 0, IO_SEEK_SET));
    report("read_unknown=%d", sceIoRead(999, buf, 4));
    report("write_unknown=%d", sceIoWrite(999, buf, 4));
    report("close=%d", sceIoClose(fd));
    /* This close and the seek after it use a stale descriptor, so no open may come between them
       and the first close: it could hand out the same number again. */
    report("close_again=%d", sceIoClose(fd));
    report("seek_closed=%d", sceIoLseek32(fd, 0, IO_SEEK_SET));
}

static void report_time(const char* name, const io_date_time* t) {
    report("%s=%04u-%02u-%02u %02u:%02u:%02u", name, t->year, t->month, t->day, t->hour,
           t->minute, t->second);
    report("%s_us=%u", name, t->microsecond);
}

static void test_getstat(void) {
    /* Before anything reads CaseFile.txt, so that its access time is still the test's. */
    io_stat st;
    /* A fill that is not zero shows which fields the call leaves alone: reserved words it does not
       write still read 0xEEEEEEEE. */
    memset(&st, 0xEE, sizeof st);
    report("getstat=%d", sceIoGetstat("casefile.TXT", &st));
    report("stat_mode=%x", st.mode);
    report("stat_attributes=%x", st.attributes);
    report("stat_size=%u:%u", st.size_high, st.size_low);
    report_time("stat_created", &st.created);
    report_time("stat_accessed", &st.accessed);
    report_time("stat_modified", &st.modified);
    report("stat_reserved_kept=%d", st.reserved[0] == 0xEEEEEEEE && st.reserved[5] == 0xEEEEEEEE);

    memset(&st, 0, sizeof st);
    report("getstat_rooted=%d", sceIoGetstat("/CaseFile.txt", &st));
    report("getstat_inner=%d size=%u", sceIoGetstat("sub/inner.txt", &st), st.size_low);
    memset(&st, 0, sizeof st);
    report("getstat_dir=%d mode=%x", sceIoGetstat("sub", &st), st.mode);
    report("getstat_missing=%d", sceIoGetstat("missing.txt", &st));
    report("getstat_null=%d", sceIoGetstat(0, &st));
}

static void test_paths(void) {
    char buf[16];
    memset(buf, 0, sizeof buf);
    int fd = sceIoOpen("casefile.TXT", IO_RDONLY, 0);
    report("case_read=%d:%s", sceIoRead(fd, buf, sizeof buf - 1), buf);
    sceIoClose(fd);

    /* The device name and the directories are dropped: the file lands beside the others. */
    fd = sceIoOpen("ms0:/dir/sub/made.txt", IO_WRONLY | IO_CREAT | IO_TRUNC, 0777);
    report("device_open=%d", fd > 0);
    report("device_write=%d", sceIoWrite(fd, "made", 4));
    sceIoClose(fd);
    fd = sceIoOpen("/rooted.txt", IO_WRONLY | IO_CREAT | IO_TRUNC, 0777);
    report("rooted_open=%d", fd > 0);
    sceIoClose(fd);
    /* Once the device and the slash are dropped, no file name is left. */
    report("open_no_name=%d", sceIoOpen("ms0:/", IO_RDONLY, 0));
}

static void test_directories(void) {
    io_dirent entry;
    int d = sceIoDopen("ms0:/");
    report("dopen=%d", d > 0);
    int count = 0;
    int status_kept = 1;
    for (;;) {
        /* Refilled before every read, so the check below sees only what this call wrote. */
        memset(&entry, 0xAA, sizeof entry);
        int r = sceIoDread(d, &entry);
        /* Only 1 means that an entry was delivered. The value that ends the loop is reported,
           which tells a normal end from an error. */
        if (r != 1) {
            report("dread_end=%d", r);
            break;
        }
        const u8* raw = (const u8*)&entry.stat;
        /* One changed byte in any entry turns this to 0 for good. */
        for (unsigned i = 0; i < sizeof entry.stat; ++i) status_kept &= raw[i] == 0xAA;
        report("entry=%s", entry.name);
        /* Stops at the 201st entry, so a listing that never ends cannot hang the program;
           dread_end is then missing from the report. */
        if (++count > 200) break;
    }
    report("dread_status_kept=%d", status_kept);
    report("dread_after_end=%d", sceIoDread(d, &entry));
    report("dclose=%d", sceIoDclose(d));
    report("dread_closed=%d", sceIoDread(d, &entry));
    report("dclose_unknown=%d", sceIoDclose(999));

    d = sceIoDopen("sub/*");
    report("dopen_sub=%d", d > 0);
    while (sceIoDread(d, &entry) == 1) report("sub_entry=%s", entry.name);
    sceIoDclose(d);

    d = sceIoDopen("*.TXT");
    /* Counts exact matches with strcmp, so it becomes 1 only if the upper-case pattern finds the
       file and the entry keeps the name's own spelling. */
    int txt = 0;
    while (sceIoDread(d, &entry) == 1) txt += strcmp(entry.name, "CaseFile.txt") == 0;
    sceIoDclose(d);
    report("pattern_case_match=%d", txt);

    report("dopen_trailing_slash=%d", sceIoDopen("ms0:/sub/"));
}

static void test_remove(void) {
    report("remove=%d", sceIoRemove("r.txt"));
    /* Shows that the file is really gone, not just that the call reported success. */
    report("open_removed=%d", sceIoOpen("r.txt", IO_RDONLY, 0));
    report("remove_missing=%d", sceIoRemove("nothere.txt"));
}

/* Paths that would leave the program's directory and buffers that leave guest RAM. */
static void test_hostile(void) {
    io_stat st;
    io_dirent entry;
    report("escape_getstat=%d", sceIoGetstat("../outside.txt", &st));
    sceIoRemove("../outside.txt");
    report("escape_open=%d", sceIoOpen("../outside.txt", IO_RDONLY, 0));
    report("escape_dopen=%d", sceIoDopen("../*"));
    report("escape_dopen_device=%d", sceIoDopen("ms0:/../*"));

    /* RAM ends at 0x0A000000, so 16 bytes remain from here, fewer than any transfer or structure
       below that uses this pointer. */
    u8* ram_end = (u8*)0x09FFFFF0;
    int fd = sceIoOpen("seek.txt", IO_RDWR, 0);
    report("read_past_ram=%d", sceIoRead(fd, ram_end, 0x7FFFFFFF));
    /* From the end, any bytes that did get written would lengthen the file instead of replacing
       its digits. */
    sceIoLseek32(fd, 0, IO_SEEK_END);
    report("write_past_ram=%d", sceIoWrite(fd, ram_end, 0x100));
    report("write_unmapped=%d", sceIoWrite(fd, (void*)0x10000000, 4));
    /* The start lies in RAM but the sum wraps: 0x08800000 + 0xFFFFFFF0 is 0x087FFFF0 in 32 bits,
       below the start. A bounds check that adds in 32 bits would let it through. */
    report("write_huge=%d", sceIoWrite(fd, (void*)0x08800000, 0xFFFFFFF0));
    sceIoClose(fd);
    report("getstat_past_ram=%d", sceIoGetstat("CaseFile.txt", (io_stat*)ram_end));
    /* The 64 bytes written would end one byte past RAM. */
    report("getstat_one_byte_short=%d", sceIoGetstat("CaseFile.txt", (io_stat*)(0x0A000000 - 63)));
    int d = sceIoDopen("ms0:/");
    report("dread_past_ram=%d", sceIoDread(d, (io_dirent*)ram_end));
    sceIoDclose(d);
    report("open_unmapped_path=%d", sceIoOpen((const char*)0x10, IO_RDONLY, 0));
    /* A path without a terminator that runs to the end of RAM. */
    memset((void*)0x09FFFF00, 'a', 0x100);
    report("open_endless_path=%d", sceIoOpen((const char*)0x09FFFF00, IO_RDONLY, 0));
    (void)entry;
}

static void test_console(void) {
    int out = sceKernelStdout();
    int err = sceKernelStderr();
    report("stdout_handle=%x", out);
    report("stderr_handle=%x", err);
    /* 13 counts the newline but not the terminating zero. */
    report("stdout_write=%d", sceIoWrite(out, "guest stdout\n", 13));
    report("stderr_write=%d", sceIoWrite(err, "guest stderr\n", 13));
}

int main(void) {
    test_getstat();
    test_open_flags();
    test_seeks();
    test_paths();
    test_directories();
    test_remove();
    test_hostile();
    test_console();
    /* Added last, so its presence shows that every group returned. */
    report("done=1");
    report_save("files.txt");
    return 0;
}
