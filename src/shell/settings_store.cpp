/*
 * Reads and writes typed values in an ini file, working directly on the file with no copy in
 * memory. open_store turns a key path into a file and a section and sets section_start; find_key
 * searches from there and leaves the file position where the value or a new line belongs. The read
 * and write methods build on that position, so no seek may come between. A value is stored as
 * key=,type,text, and the options and bindings functions at the end each open the store, move
 * their keys and close it.
 */
#include "shell/settings_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// Folds ASCII letters only, so matching does not depend on the locale.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Takes lengths because callers compare slices of a line that have no terminator.
bool same_text(const char* a, std::size_t alen, const char* b, std::size_t blen) {
    if (alen != blen) return false;
    for (std::size_t i = 0; i < alen; ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// As "%0NX" reads: the leading hex digits of text[0..n), at least one.
bool parse_hex(const char* text, int n, std::uint32_t& value) {
    // Stops at the first other character: "1G" with n = 2 gives 1. Eight digits fill the 32 bits,
    // so n must not be above 8.
    value = 0;
    int digits = 0;
    while (digits < n && hex_digit(text[digits]) >= 0) {
        value = (value << 4) | static_cast<std::uint32_t>(hex_digit(text[digits]));
        ++digits;
    }
    return digits > 0;
}

bool is_directory(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The factory open_store falls back on when make_file is not set.
LFile* new_lfile(const char* path) {
    return new LFile(path);
}

}  // namespace

settings_env settings_env_from_process() {
    return settings_env{std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")};
}

// Tries the program's own directory if writable, then XDG_CONFIG_HOME, then HOME: "/home/u" gives
// "/home/u/.config/oru". With none of these it returns executable_dir after all, even if that is
// empty or not writable.
std::string settings_directory(const std::string& executable_dir, const settings_env& env) {
    if (is_directory(executable_dir) && ::access(executable_dir.c_str(), W_OK) == 0) {
        return executable_dir;
    }
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the base-directory rules say.
    if (env.xdg_config_home && env.xdg_config_home[0] == '/') {
        return std::string(env.xdg_config_home) + "/oru";
    }
    if (env.home && env.home[0]) return std::string(env.home) + "/.config/oru";
    return executable_dir;
}

// Returns "" when the link cannot be read; settings_directory then moves on to the environment, as
// an empty path is no directory.
std::string executable_directory() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "";
    return exe.parent_path().string();
}

settings_store::settings_store(std::string directory_) : directory(std::move(directory_)) {}

settings_store::~settings_store() {
    close_store();
}

void settings_store::close_store() {
    ReleaseStream(file);
    // Null marks the store as closed, which find_key, read_value and write_value test for.
    file = nullptr;
}

bool settings_store::read_byte(char& c) {
    return file->Read(&c, 1) == 1;
}

// Sets start to the offset of the line's first byte, so that callers can seek back to it. An empty
// line still returns true; false means the end of the file was reached before any byte.
bool settings_store::next_line(std::string& line, std::int32_t& start, bool* cut) {
    line.clear();
    *cut = false;
    start = file->Tell();
    char c;
    bool any = false;
    while (read_byte(c)) {
        any = true;
        if (c == '\n') break;
        // Characters beyond the limit are still read, so the next call begins at a real line
        // start.
        if (line.size() < kLineMax - 1) {
            line.push_back(c);
        } else {
            *cut = true;
        }
    }
    // On a cut line the last kept character is not the line's end, so a CR there is left alone.
    if (!*cut && !line.empty() && line.back() == '\r') line.pop_back();
    return any;
}

bool settings_store::find_section(const char* name) {
    if (!file->SeekToStart()) return false;
    const std::size_t name_len = std::strlen(name);
    std::string line;
    std::int32_t start;
    bool cut;
    while (next_line(line, start, &cut)) {
        if (line.empty() || line[0] != '[') continue;
        const std::size_t close = line.find(']');
        if (close == std::string::npos) continue;
        // Only the text up to the first ']' counts: in "[Ab]" close is 3 and the name is 2 long.
        if (same_text(line.data() + 1, close - 1, name, name_len)) {
            // next_line has consumed the header's LF, so this is the first key line.
            section_start = file->Tell();
            return true;
        }
    }
    return false;
}

// "Settings\Oru\Settings\RecentFile" opens Settings.ini and the section Oru_Settings_RecentFile.
// create governs only the file: in an existing one, a missing section is appended either way. Any
// store still open is closed first, so a failure leaves none open.
bool settings_store::open_store(const char* key_path, bool create) {
    close_store();
    if (!key_path) return false;
    // Normalise: '/' for '\', one trailing slash dropped; the first slash ends the
    // file part, the remaining ones become underscores in the section name.
    std::string path(key_path);
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    if (!path.empty() && path.back() == '/') path.pop_back();
    std::string file_part = path;
    std::string section;
    const std::size_t slash = path.find('/');
    if (slash != std::string::npos) {
        file_part = path.substr(0, slash);
        section = path.substr(slash + 1);
        for (char& c : section) {
            if (c == '/') c = '_';
        }
    }
    file_path = directory.empty() ? file_part + ".ini" : directory + "/" + file_part + ".ini";

    file = (make_file ? make_file : new_lfile)(file_path.c_str());
    if (!file) return false;
    // Tried without creating first, so directories are made only when the file is absent or cannot
    // be opened.
    if (!file->Open(GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, 0) && create) {
        // The fallback directory under ~/.config may not exist yet.
        std::error_code ec;
        // The error is not looked at, because the IsOpen test below decides.
        if (!directory.empty()) std::filesystem::create_directories(directory, ec);
        file->Open(GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, 0);
    }
    if (!file->IsOpen()) {
        close_store();
        return false;
    }
    // A key path without a slash has no section, and its keys are searched from the start of the
    // file.
    section_start = 0;
    if (!section.empty() && !find_section(section.c_str())) {
        // A header goes on a line of its own, also after a last line without its LF.
        const std::int32_t end = file->Seek(0, 2);
        // Starting as LF keeps an empty file from getting a blank line before the header.
        char last = '\n';
        if (end > 0 && file->Seek(-1, 2) != -1) read_byte(last);
        file->SeekToEnd();
        if (last != '\n') StreamPrintf(file, "\r\n");
        StreamPrintf(file, "[%s]\r\n", section.c_str());
        section_start = file->Tell();
    }
    return true;
}

// The file position is part of the result. On success it is just behind the "="; otherwise it is
// the start of the line that ended the search, where write_value puts a new key.
bool settings_store::find_key(const char* key) {
    if (!file || !key) return false;
    if (file->Seek(section_start, 0) == -1) return false;
    const std::size_t key_len = std::strlen(key);
    std::string line;
    std::int32_t start;
    bool cut;
    for (;;) {
        // A blank line ends the section just as the next header or the end of the file does, so
        // keys below one are not found.
        if (!next_line(line, start, &cut) || line.empty() || line[0] == '[') {
            file->Seek(start, 0);
            return false;
        }
        // A line without "=" holds no key.
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos && same_text(line.data(), eq, key, key_len)) {
            // A line at offset 100 that begins "File0=" has eq = 5, so the value starts at 106.
            file->Seek(start + static_cast<std::int32_t>(eq) + 1, 0);
            return true;
        }
    }
}

// Works in two passes: with a null buffer it reports type and length, and with a buffer it copies
// the value. *length is the capacity on entry and the value's size on return. For "File0=,1,/a/b"
// the type is 1 and the length 4.
bool settings_store::read_value(const char* key, void* buffer, int* type, std::int32_t* length) {
    if (!file || !find_key(key)) {
        if (length) *length = 0;
        return false;
    }
    // The type: the digits between the first two commas. A line that ends first has
    // an empty value.
    char c;
    // ended stays true when the line stops before the comma looked for, and then no value is
    // counted.
    bool ended = true;
    while (read_byte(c) && c != '\n') {
        if (c == ',') {
            ended = false;
            break;
        }
    }
    int value_type = 0;
    if (!ended) {
        ended = true;
        bool digits = false, other = false;
        while (read_byte(c) && c != '\n') {
            if (c == ',') {
                ended = false;
                break;
            }
            // The bound keeps value_type from overflowing; a digit beyond it counts as a foreign
            // character and makes the type 0.
            if (c >= '0' && c <= '9' && value_type < 100000) {
                value_type = value_type * 10 + (c - '0');
                digits = true;
            } else {
                other = true;
            }
        }
        if (!digits || other) value_type = 0;
    }
    if (type) *type = value_type;

    // The value runs to the next CR (a line without one runs on to the next CR of
    // the file), cut at kValueMax.
    const std::int32_t value_start = file->Tell();
    std::int32_t count = 0;
    if (!ended) {
        while (count <= kValueMax && read_byte(c) && c != '\r') ++count;
    }
    // The count stops at kValueMax + 1, just enough to show the value is too long; it is then
    // refused, not shortened.
    if (count > kValueMax) {
        if (length) *length = 0;
        return false;
    }
    std::int32_t value_len = count;
    // Two hex digits make a byte: 12 characters are 6 bytes, and an odd last digit is dropped.
    if (value_type == kSettingsBytes) value_len = count / 2;
    if (value_type == kSettingsInt) value_len = 4;
    // Counting moved the position, so the copy below has to start again at the value.
    file->Seek(value_start, 0);

    if (!buffer) {
        if (length) *length = value_len;
        return true;
    }
    // A buffer that is too small gets nothing, and *length keeps the caller's capacity.
    if (!length || *length < value_len) return false;
    *length = value_len;
    if (value_type == kSettingsBytes) {
        auto* out = static_cast<std::uint8_t*>(buffer);
        for (std::int32_t i = 0; i < value_len; ++i) {
            char pair[2];
            std::uint32_t v;
            if (file->Read(pair, 2) != 2 || !parse_hex(pair, 2, v)) return false;
            out[i] = static_cast<std::uint8_t>(v);
        }
        return true;
    }
    if (value_type == kSettingsInt) {
        char text[8];
        std::uint32_t v;
        if (file->Read(text, 8) != 8 || !parse_hex(text, 8, v)) return false;
        std::memcpy(buffer, &v, 4);
        return true;
    }
    return file->Read(buffer, static_cast<std::uint32_t>(value_len)) ==
           static_cast<std::uint32_t>(value_len);
}

LString settings_store::read_string(const char* key, const char* fallback) {
    LString result(fallback);
    int type = 0;
    std::int32_t len = 0;
    // A stored empty value gives the fallback too, just like a missing key or another type.
    if (!read_value(key, nullptr, &type, &len) || type != kSettingsString || len == 0) {
        return result;
    }
    // The extra zero byte ends the text, as read_value adds no terminator.
    std::vector<char> text(static_cast<std::size_t>(len) + 1, 0);
    if (read_value(key, text.data(), &type, &len)) result = text.data();
    return result;
}

std::uint32_t settings_store::read_int(const char* key, std::uint32_t fallback) {
    int type = 0;
    std::int32_t len = 0;
    if (!read_value(key, nullptr, &type, &len) || type != kSettingsInt) return fallback;
    std::uint32_t v = 0;
    // len goes in as the capacity of v, which must be the 4 bytes of an integer.
    len = 4;
    return read_value(key, &v, &type, &len) ? v : fallback;
}

// Returns the number of bytes, where 0 is a stored empty value and -1 a failure, including a
// buffer that is too small.
std::int32_t settings_store::read_bytes(const char* key, void* buffer, std::int32_t capacity) {
    int type = 0;
    std::int32_t len = 0;
    if (!buffer || !read_value(key, nullptr, &type, &len) || type != kSettingsBytes ||
        capacity < len) {
        return -1;
    }
    return read_value(key, buffer, &type, &len) ? len : -1;
}

float settings_store::read_float(const char* key, float fallback) {
    int type = 0;
    std::int32_t len = 0;
    if (!read_value(key, nullptr, &type, &len) || type != kSettingsString) return fallback;
    const LString text = read_string(key, "");
    const char* s = text.GetText();
    while (*s == ' ' || *s == '\t') ++s;
    // from_chars accepts neither leading blanks nor a plus sign, so both are skipped first. It
    // ignores the locale and stops at the first foreign character: "1.5x" gives 1.5.
    if (*s == '+') ++s;
    float v = fallback;
    const auto [ptr, ec] = std::from_chars(s, s + std::strlen(s), v);
    (void)ptr;
    return ec == std::errc() ? v : fallback;
}

// Changes the file in place: it finds the spot, keeps everything behind the old line in memory,
// cuts the file there, and writes the new value and then the kept tail. The checks come first, so
// a refused value leaves the file untouched.
bool settings_store::write_value(const char* key, const void* data, std::int32_t length, int type) {
    // A key with "=" or a line break, or one starting with "[", would be read back as something
    // else.
    if (!file || !key || !key[0] || key[0] == '[' || std::strpbrk(key, "=\r\n")) return false;
    if (length < 0 || (length > 0 && !data)) return false;
    const char* bytes = static_cast<const char*>(data);
    switch (type) {
        case kSettingsString:
            // A line break inside a string would end its line early and turn the rest into a line
            // of its own.
            if (length > 0 &&
                (std::memchr(bytes, '\r', length) || std::memchr(bytes, '\n', length)))
                return false;
            break;
        case kSettingsBytes: break;
        case kSettingsInt:
            if (length != 4) return false;
            break;
        default: return false;
    }

    const bool found = find_key(key);
    // With "A=,1,x" and CR LF at offset 10, w is 12 and e below becomes 18, so "A=" stays and the
    // rest of the line is replaced.
    const std::int32_t w = file->Tell();
    if (w == -1) return false;
    // Skip the old value's line (or the empty line where the search stopped) up to
    // and including its LF; a section header where the search stopped stays. Only a
    // '[' that begins a line is a header: a value (a path) may hold one.
    char c = 0;
    std::int32_t e = w;
    // When the key was found no byte may be consumed here, hence the order of the test. At the end
    // of the file the read fails and e stays w, so nothing is skipped.
    if (found || (read_byte(c) && c != '[')) {
        // If the byte just read was the LF of an empty line, reading on would swallow the next
        // line too.
        if (found || c != '\n') {
            while (read_byte(c) && c != '\n') {
            }
        }
        e = file->Tell();
    }
    const std::int32_t end = file->Seek(0, 2);
    if (end == -1) return false;  // the tail could not be kept
    std::vector<char> tail;
    if (e < end) {
        tail.assign(static_cast<std::size_t>(end - e), 0);
        file->Seek(e, 0);
        // A tail that cannot be read back is not cut off: the file stays as it was.
        if (file->Read(tail.data(), static_cast<std::uint32_t>(tail.size())) != tail.size()) {
            return false;
        }
    }

    if (!file->SetSize(static_cast<std::uint32_t>(w)) && message) {
        message(message_user, "Un error occuring in SetEndOfFile", "Tarvo Emulator");
    }
    file->Seek(w, 0);
    // A found key still has its name and "=" in front of w.
    if (!found) StreamPrintf(file, "%s=", key);
    // The leading comma matters: read_value takes the type from between the first two commas.
    StreamPrintf(file, ",%d,", type);
    if (type == kSettingsString) {
        if (length > 0) file->Write(bytes, static_cast<std::uint32_t>(length));
        StreamPrintf(file, "\r\n");
    } else if (type == kSettingsBytes) {
        for (std::int32_t i = 0; i < length; ++i) {
            StreamPrintf(file, "%02X", static_cast<unsigned>(static_cast<std::uint8_t>(bytes[i])));
        }
        StreamPrintf(file, "\r\n");
    } else {
        std::uint32_t v;
        // Copied because data need not be aligned for an integer.
        std::memcpy(&v, bytes, 4);
        // Padded to eight digits, since read_value reads exactly eight: 1 is stored as 00000001.
        StreamPrintf(file, "%08X\r\n", v);
    }
    if (!tail.empty()) file->Write(tail.data(), static_cast<std::uint32_t>(tail.size()));
    if (file->GetHandle() >= 0) ::fsync(file->GetHandle());
    return true;
}

bool settings_store::write_int(const char* key, std::uint32_t value) {
    return write_value(key, &value, 4, kSettingsInt);
}

bool settings_store::write_string(const char* key, const char* value) {
    if (!value) value = "";
    return write_value(key, value, static_cast<std::int32_t>(std::strlen(value)), kSettingsString);
}

bool settings_store::write_float(const char* key, float value) {
    // "%f" of the C locale whatever the process's locale is (Qt sets the user's).
    char text[64];
    // 0.5 becomes "0.500000". to_chars writes no terminator, so the length comes from ptr.
    const auto [ptr, ec] = std::to_chars(text, text + sizeof text, static_cast<double>(value),
                                         std::chars_format::fixed, 6);
    if (ec != std::errc()) return false;
    return write_value(key, text, static_cast<std::int32_t>(ptr - text), kSettingsString);
}

shell_options options_load(settings_store& store) {
    shell_options options;
    if (!store.open_store(kOptionsKeyPath, false)) return options;
    options.limit_60_fps = store.read_int("LimitFps", 1) != 0;
    const std::uint32_t size = store.read_int("WindowSize", 1);
    // A size outside 1 to 4 is ignored and the default stays.
    if (size >= 1 && size <= 4) options.window_size = static_cast<int>(size);
    options.sound = store.read_int("Sound", 1) != 0;
    store.close_store();
    return options;
}

bool options_save(settings_store& store, const shell_options& options) {
    if (!store.open_store(kOptionsKeyPath, true)) return false;
    // The first failed write skips the rest, while values already written stay in the file.
    const bool ok =
        store.write_int("LimitFps", options.limit_60_fps ? 1 : 0) &&
        store.write_int("WindowSize", static_cast<std::uint32_t>(options.window_size)) &&
        store.write_int("Sound", options.sound ? 1 : 0);
    store.close_store();
    return ok;
}

// Starts from the default bindings and replaces only what the file holds in range, so a missing
// file or a bad value leaves the default for that control.
pad_bindings bindings_load(settings_store& store) {
    pad_bindings b = default_pad_bindings();
    if (!store.open_store(kKeysKeyPath, false)) return b;
    for (int c = 0; c < PAD_CONTROLS; ++c) {
        // Each control has two entries: its own name holds the keyboard key, and the name with
        // "Pad" in front the controller button.
        const std::uint32_t key = store.read_int(pad_controls[c].key, b.key[c]);
        // A larger number would be shortened to a different key by the cast to 8 bits.
        if (key <= 0xFF) b.key[c] = static_cast<u8>(key);
        const std::string pad = std::string("Pad") + pad_controls[c].key;
        const std::uint32_t button =
            store.read_int(pad.c_str(), static_cast<std::uint32_t>(b.controller[c]));
        // 0xFFFFFFFF is -1 as bindings_save writes it, so it passes although it is no button
        // number.
        if (button < CONTROLLER_BUTTONS || button == 0xFFFFFFFF)
            b.controller[c] = static_cast<controller_button>(static_cast<std::int32_t>(button));
    }
    store.close_store();
    return b;
}

bool bindings_save(settings_store& store, const pad_bindings& b) {
    if (!store.open_store(kKeysKeyPath, true)) return false;
    bool ok = true;
    for (int c = 0; c < PAD_CONTROLS && ok; ++c) {
        const std::string pad = std::string("Pad") + pad_controls[c].key;
        ok =
            store.write_int(pad_controls[c].key, b.key[c]) &&
            store.write_int(pad.c_str(),
                            static_cast<std::uint32_t>(static_cast<std::int32_t>(b.controller[c])));
    }
    store.close_store();
    return ok;
}
