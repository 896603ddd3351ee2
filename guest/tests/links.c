/* Symbolic links in the program's directory, seen from a guest program.
 *
 * The test prepares the directory: links that lead out of it (link -> ../outside.txt,
 * newlink -> ../created.txt that does not exist, linkdir -> ../outdir, linkroot -> /,
 * modlink -> ../outmod/second.prx, moddir -> ../outmod) and links that stay inside
 * (goodlink -> inner/data.txt, gooddir -> inner, goodmod -> inner/second.prx). Every
 * access through a link out fails as a missing file would; the others work. Reports
 * to links.txt. */

#include "oru_guest.h"
#include "oru_util.h"

static void report_read(const char* key, const char* path) {
    char buf[32];
    memset(buf, 0, sizeof buf);
    int fd = sceIoOpen(path, IO_RDONLY, 0);
    if (fd < 0) {
        report("%s=%d", key, fd);
        return;
    }
    int n = sceIoRead(fd, buf, sizeof buf - 1);
    sceIoClose(fd);
    report("%s=%d:%s", key, n, buf);
}

static void report_write(const char* key, const char* path, int flags) {
    int fd = sceIoOpen(path, flags, 0777);
    if (fd < 0) {
        report("%s=%d", key, fd);
        return;
    }
    int n = sceIoWrite(fd, "!", 1);
    sceIoClose(fd);
    report("%s=ok %d", key, n);
}

static void report_listing(const char* key, const char* path) {
    int d = sceIoDopen(path);
    if (d < 0) {
        report("%s=%d", key, d);
        return;
    }
    io_dirent entry;
    int names = 0;
    while (sceIoDread(d, &entry) == 1 && names < 100) {
        report("%s_entry=%s", key, entry.name);
        ++names;
    }
    sceIoDclose(d);
    report("%s=ok %d", key, names);
}

static void report_stat(const char* key, const char* path) {
    io_stat st;
    memset(&st, 0, sizeof st);
    int r = sceIoGetstat(path, &st);
    report("%s=%d size=%u", key, r, r == 1 ? st.size_low : 0);
}

static void leading_out(void) {
    report_read("read_link", "link");
    report_write("overwrite_link", "link", IO_WRONLY | IO_CREAT | IO_TRUNC);
    report_write("append_link", "LINK", IO_WRONLY | IO_APPEND);
    report_write("create_newlink", "newlink", IO_WRONLY | IO_CREAT);
    report_stat("stat_link", "link");

    report("remove_victim=%d", sceIoRemove("linkdir/victim.txt"));
    report("remove_victim_case=%d", sceIoRemove("LinkDir/VICTIM.TXT"));
    report_stat("stat_victim", "linkdir/victim.txt");
    report_listing("list_linkdir", "linkdir/*");
    report_listing("list_linkdir_case", "LINKDIR/*.TXT");

    report_listing("list_etc", "linkroot/etc/*");
    report_listing("list_etc_itself", "linkroot/etc");
    report_listing("list_etc_case", "LINKROOT/ETC/*");
    report_stat("stat_passwd", "linkroot/etc/passwd");
    report("remove_through_root=%d", sceIoRemove("linkroot/tmp/anything"));

    report("load_modlink=%d", sceKernelLoadModule("modlink", 0, 0) >= 0);
    report("load_moddir=%d", sceKernelLoadModule("moddir/second.prx", 0, 0) >= 0);
    report("load_moddir_case=%d", sceKernelLoadModule("MODDIR/SECOND.PRX", 0, 0) >= 0);
}

static void staying_inside(void) {
    report_read("read_goodlink", "goodlink");
    report_write("append_goodlink", "goodlink", IO_WRONLY | IO_APPEND);
    report_stat("stat_gooddir", "gooddir/data.txt");
    report_listing("list_gooddir", "GOODDIR/*.txt");
    report("remove_gooddir=%d", sceIoRemove("gooddir/gone.txt"));
    report("load_goodmod=%d", sceKernelLoadModule("goodmod", 0, 0) >= 0);
    report("load_gooddir=%d", sceKernelLoadModule("gooddir/second.prx", 0, 0) >= 0);
}

int main(void) {
    leading_out();
    staying_inside();
    report("done=1");
    report_save("links.txt");
    return 0;
}
