#pragma once

// The settings file: a text file of sections ("[name]\r\n") and typed value lines
// ("key=,type,value\r\n") that the store reads and rewrites one value at a time,
// leaving every other byte of the file as it was. A key path such as
// "Settings\\Oru\\Settings\\RecentFile" names the file (its first component plus
// ".ini", in the store's directory) and the section (the rest, separators turned into
// underscores: "Oru_Settings_RecentFile").
//
// Value types: 1 a string (stored raw), 3 a byte array (two upper-case hex digits per
// byte), 4 a 32-bit integer (eight upper-case hex digits).
//
// The file is the user's, not the program's: a garbled or cut file reads as missing
// values, never outside a buffer. No Qt here; the window shows the store's messages.

#include <cstdint>
#include <string>

#include "foundation/lfile.h"
#include "foundation/lstring.h"
#include "input/pad_input.h"

inline constexpr int kSettingsString = 1;
inline constexpr int kSettingsBytes = 3;
inline constexpr int kSettingsInt = 4;

// Where Settings.ini lives: beside the executable when that directory is writable,
// otherwise $XDG_CONFIG_HOME/oru (an absolute XDG_CONFIG_HOME only), otherwise
// $HOME/.config/oru. With none of these the executable's directory is kept.
struct settings_env {
    const char* xdg_config_home = nullptr;
    const char* home = nullptr;
};
settings_env settings_env_from_process();
std::string settings_directory(const std::string& executable_dir, const settings_env& env);
// The directory of the running executable (from /proc/self/exe), "" when unknown.
std::string executable_directory();

class settings_store {
public:
    // Shows a message to the user (the window turns it into an error box).
    using message_fn = void (*)(void* user, const char* text, const char* caption);
    // Makes the file object for a path; tests put a failing file in its place.
    using file_factory = LFile* (*)(const char* path);

    // The longest line the searches look at: longer lines are compared by their first
    // kLineMax - 1 bytes only, so they never match.
    static constexpr int kLineMax = 500;
    // The longest string or byte-array value read; a longer one reads as missing.
    static constexpr std::int32_t kValueMax = 65536;

    explicit settings_store(std::string directory);
    ~settings_store();
    settings_store(const settings_store&) = delete;
    settings_store& operator=(const settings_store&) = delete;

    // Opens (or, with create, creates, making the directory when missing) the file of
    // key_path and finds its section, appending the header when it is not there.
    bool open_store(const char* key_path, bool create);
    void close_store();
    bool is_open() const { return file != nullptr; }
    // The file name the last open_store built.
    const std::string& path() const { return file_path; }

    // Leaves the position just after "key=" on success, at the line where a new key
    // belongs on failure.
    bool find_key(const char* key);
    // With buffer null: reports type and length. With a buffer of *length bytes: reads
    // the value (a shorter buffer fails). Length counts bytes for types 1 and 3, 4 for
    // type 4.
    bool read_value(const char* key, void* buffer, int* type, std::int32_t* length);
    LString read_string(const char* key, const char* fallback);
    std::uint32_t read_int(const char* key, std::uint32_t fallback);
    // The byte count, or -1 when missing, not type 3, or larger than capacity.
    std::int32_t read_bytes(const char* key, void* buffer, std::int32_t capacity);
    float read_float(const char* key, float fallback);

    // Rewrites the key's line in place (or adds it at the end of the section) and keeps
    // the rest of the file. Refuses, changing nothing, what could not be read back as
    // one line: a key holding '=', CR or LF or starting with '[', a type-1 value holding
    // CR or LF, a type other than 1, 3 and 4, or a type-4 value not 4 bytes long.
    bool write_value(const char* key, const void* data, std::int32_t length, int type);
    bool write_int(const char* key, std::uint32_t value);
    bool write_string(const char* key, const char* value);
    // Written as "%f" would in the C locale, as type 1.
    bool write_float(const char* key, float value);

    message_fn message = nullptr;
    void* message_user = nullptr;
    file_factory make_file = nullptr;

private:
    bool find_section(const char* name);
    // Reads one line up to and including its LF; false at the end of the file. The
    // line (without CR LF) is kept up to kLineMax - 1 bytes; *cut tells that more
    // followed.
    bool next_line(std::string& line, std::int32_t& start, bool* cut);
    bool read_byte(char& c);

    std::string directory;
    std::string file_path;
    LFile* file = nullptr;
    std::int32_t section_start = 0;
};

// The window's options, kept in [Oru_Settings_Options] of the same file as type-4
// values.
inline constexpr const char* kOptionsKeyPath = "Settings\\Oru\\Settings\\Options";
struct shell_options {
    bool limit_60_fps = true;  // pace frames to 59.94 per second
    int window_size = 1;       // the client area is 480 x 272 times this, 1 to 4
    bool sound = true;         // the guest's sound plays on the sound device
};
// Missing or out-of-range values keep their defaults.
shell_options options_load(settings_store& store);
bool options_save(settings_store& store, const shell_options& options);

// The pad's bindings, kept in [Oru_Settings_Keys] as type-4 values: per control its
// key ("Up", a virtual-key code, 0 for none) and its controller button ("PadUp", SDL's
// button number, 0xFFFFFFFF for none). Missing or out-of-range values keep the
// defaults.
inline constexpr const char* kKeysKeyPath = "Settings\\Oru\\Settings\\Keys";
pad_bindings bindings_load(settings_store& store);
bool bindings_save(settings_store& store, const pad_bindings& bindings);
