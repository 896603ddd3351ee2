// oru-run: the headless runner. Loads a program as the GUI's -run does and drives the
// same run loop with no window and no debugger, until a frame count is reached, the
// guest has nothing left to run or the guest exits. Guest files are read and written
// relative to the current directory.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio/audio_stream.h"
#include "audio/wav_writer.h"
#include "core/cpu.h"
#include "core/guest_log.h"
#include "core/memory.h"
#include "core/run_loop.h"
#include "gpu/display_output.h"
#include "gpu/ge_system_functions.h"
#include "gpu/gl_backend.h"
#include "kernel/console_output.h"
#include "kernel/kernel.h"
#include "kernel/system_services.h"
#include "loader/program_boot.h"
#include "platform/gl_context.h"
#include "shell/emulator.h"
#include "shell/frame_pacer.h"
#include "shell/headless_host.h"
#include "shell/screenshot.h"

namespace {

// The exit status. 2 covers bad arguments, a start that failed and an output file that could not
// be written; why the run ended does not change it, and --stats reports that instead.
constexpr int EXIT_RUN = 0;
constexpr int EXIT_REFUSED = 2;

const char USAGE[] =
    "usage: oru-run [--frames N] [--screenshot FILE.png] [--audio FILE.wav] [--stdout]\n"
    "               [--stats] [--log] [--realtime] [--no-jit] PROGRAM\n"
    "  --frames N       stop after N frames (default: once the guest is idle)\n"
    "  --screenshot F   write the last frame's image to F as a PNG\n"
    "  --audio F        write the guest's mixed sound to F (16-bit stereo 44.1 kHz WAV)\n"
    "  --stdout         send guest console writes to stdout and stderr\n"
    "  --stats          print frames, instructions, cycles, speed, unimplemented calls\n"
    "                   and why the run ended on stderr\n"
    "  --log            report guest faults on stderr (unimplemented system functions,\n"
    "                   fetches outside memory, skipped loader entries)\n"
    "  --realtime       pace frames to the handheld's 59.94 per second\n"
    "  --no-jit         interpret every block of guest code (no native code for hot\n"
    "                   blocks; the same results, slower)\n";

struct options {
    // Points into argv, as the two file names below do, so nothing here is copied or freed.
    const char* program = nullptr;
    u64 frames = 0;  // 0: until idle
    bool frames_given = false;
    const char* screenshot = nullptr;
    const char* audio = nullptr;
    bool console = false;
    bool stats = false;
    bool log = false;
    bool realtime = false;
    bool no_jit = false;
};

// Decimal count of at least 1, nothing else.
bool parse_count(const char* text, u64* out) {
    if (!text || !*text) return false;
    u64 value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        const u64 digit = static_cast<u64>(*p - '0');
        // Tested before the multiplication, since unsigned arithmetic wraps silently. With value
        // 1844674407370955161 a digit 5 still fits (it gives the largest u64), while a digit 6 is
        // refused.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    // Zero is refused in any spelling ("0", "000") because options::frames uses 0 for "no limit".
    // *out is written only on success.
    if (value == 0) return false;
    *out = value;
    return true;
}

// Options and the program may come in any order, and a repeated option takes its last value. On
// false, *o may already be partly filled, so the caller has to drop it.
bool parse_arguments(int argc, char** argv, options* o) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--frames") == 0) {
            // The increment steps onto the value, so the loop does not take it for the program
            // name afterwards.
            if (i + 1 >= argc || !parse_count(argv[++i], &o->frames)) return false;
            o->frames_given = true;
        } else if (std::strcmp(a, "--screenshot") == 0) {
            // An empty name is refused; any other text is taken as it stands, even if it begins
            // with dashes.
            if (i + 1 >= argc || !*argv[i + 1]) return false;
            o->screenshot = argv[++i];
        } else if (std::strcmp(a, "--audio") == 0) {
            if (i + 1 >= argc || !*argv[i + 1]) return false;
            o->audio = argv[++i];
        } else if (std::strcmp(a, "--stdout") == 0) {
            o->console = true;
        } else if (std::strcmp(a, "--stats") == 0) {
            o->stats = true;
        } else if (std::strcmp(a, "--log") == 0) {
            o->log = true;
        } else if (std::strcmp(a, "--realtime") == 0) {
            o->realtime = true;
        } else if (std::strcmp(a, "--no-jit") == 0) {
            o->no_jit = true;
        } else if (a[0] == '-' && a[1] == '-') {
            // An unknown option is refused only with two dashes; an argument such as -x goes on to
            // be taken as the program.
            return false;
        } else if (!o->program) {
            o->program = a;
        } else {
            return false;
        }
    }
    return o->program != nullptr;
}

void log_to_stderr(const char* line) {
    // Passed as an argument and not as the format, so a percent sign in the line is printed
    // literally.
    std::fprintf(stderr, "oru-run: %s\n", line);
}

// The host of the run in progress, for the kernel's exit hook.
headless_host* active_host = nullptr;

// The hook is a plain function with no user pointer, so it finds the host through active_host.
// That is null outside the run, and the call then does nothing. The argument is not used.
void guest_exited(u32) {
    if (active_host) active_host->guest_exited();
}

}  // namespace

// Runs in three stages: steps that can refuse the run, the run itself with its host and pacer on
// this stack frame, then the reports and the teardown. Globals are given pointers to these locals
// along the way, so the last stage has to clear them before main returns.
int main(int argc, char** argv) {
    options opt;
    if (!parse_arguments(argc, argv, &opt)) {
        std::fputs(USAGE, stderr);
        return EXIT_REFUSED;
    }
    // A screenshot that could never be written is refused before the run, not after.
    std::string write_cause;
    if (opt.screenshot && !screenshot_path_usable(opt.screenshot, &write_cause)) {
        std::fprintf(stderr, "oru-run: Unable to write %s: %s\n", opt.screenshot,
                     write_cause.c_str());
        return EXIT_REFUSED;
    }

    // The WAV file is made before the run, so a path that cannot be written is refused
    // at once; its header stays right however the run ends.
    wav_writer wav;
    if (opt.audio && !wav.open(opt.audio, &write_cause)) {
        std::fprintf(stderr, "oru-run: Unable to write %s: %s\n", opt.audio, write_cause.c_str());
        return EXIT_REFUSED;
    }
    // A pointer to a local: it is cleared again after the run, before the file is closed.
    if (opt.audio) audio_stream_sink = &wav;

    cpu_power_on();
    if (!mem_alloc()) {
        std::fputs("oru-run: unable to allocate guest memory\n", stderr);
        return EXIT_REFUSED;
    }
    kernel_attach();
    install_module_handlers();
    install_gpu_handlers();
    console_passthrough = opt.console;
    if (opt.log) guest_log_output = log_to_stderr;
    // Without OpenGL the run goes on: the frame buffer is still shown, only the GE's
    // own picture stays empty.
    std::string gl_message;
    if (!gl_context_open(&gl_message))
        std::fprintf(stderr, "oru-run: no OpenGL context (%s); the GE picture stays empty\n",
                     gl_message.c_str());
    else
        gl_backend_install();
    kept_image last_image;
    if (opt.screenshot) display_state.presenter = &last_image;

    reset_machine();
    u32 gp = 0;
    load_failure cause = load_failure::none;
    // An i64 can hold every 32-bit entry address and still leave negative values for failure:
    // 0x88000000 is positive here but would look like an error in a 32-bit int.
    const i64 entry = load_program(kernel, opt.program, &gp, &cause);
    if (entry < 0) {
        std::fprintf(stderr, "Unable to read %s: %s\n", opt.program, load_failure_text(cause));
        return EXIT_REFUSED;
    }
    boot_threads(kernel, static_cast<u32>(entry), gp);

    // Built after the reset and the load, because the constructor takes the current frame number
    // as the start of the count for --frames.
    headless_host host(machine, opt.frames);
    frame_pacer pacer(steady_frame_clock());
    // The pacer exists either way; without --realtime the host's pointer stays null and frames run
    // unpaced.
    if (opt.realtime) host.set_pacer(&pacer);
    cpu_jit = !opt.no_jit;
    machine.host = &host;
    // Set before the hook is installed, so the hook finds a host from its first call.
    active_host = &host;
    kernel_exit_game = guest_exited;
    machine.presenter = &display_frame_presenter();
    machine.debugger = nullptr;
    machine.attached = 0;
    machine.loaded = 1;
    machine.running = 1;

    bool status_audio_failed = false;
    // The counter's value before the run, so that the statistics cover the run's own instructions.
    const u64 instructions_before = machine.instructions;
    const auto start = std::chrono::steady_clock::now();
    // The host ends the run through this flag, so a value left from earlier must not survive into
    // the loop.
    quit = 0;
    run_loop(machine);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // Guest console text may still sit in the stdio buffer. Flushing puts it out before the
    // statistics, which go to stderr, a separate stream.
    std::fflush(stdout);
    // The sound up to the moment the run ended.
    audio_stream_advance(total_cycles);
    // Detached before the close, so no later sound is sent to a finished file.
    audio_stream_sink = nullptr;
    if (opt.audio && !wav.close(&write_cause)) {
        std::fprintf(stderr, "oru-run: Unable to write %s: %s\n", opt.audio, write_cause.c_str());
        // Only noted here: the statistics and the screenshot are still produced, and the failure
        // shows in the exit status.
        status_audio_failed = true;
    }
    if (opt.stats) {
        const u64 instructions = machine.instructions - instructions_before;
        // A run too short for the clock to measure reports a rate of 0 instead of dividing by
        // zero.
        const double rate = seconds > 0 ? static_cast<double>(instructions) / seconds : 0.0;
        std::fprintf(stderr,
                     "oru-run: frames=%llu instructions=%llu cycles=%llu seconds=%.3f "
                     "instructions_per_second=%.0f unimplemented=%llu exit=%s\n",
                     static_cast<unsigned long long>(host.frames_run()),
                     static_cast<unsigned long long>(instructions),
                     static_cast<unsigned long long>(total_cycles), seconds, rate,
                     static_cast<unsigned long long>(unimplemented_call_count()),
                     run_end_name(host.end_reason()));
    }

    // Starts from the result of the sound file; a failed screenshot below can also turn it into a
    // refusal, but a good one does not clear an earlier failure.
    int status = status_audio_failed ? EXIT_REFUSED : EXIT_RUN;
    if (opt.screenshot && !write_png(opt.screenshot, last_image.pixels(), last_image.width(),
                                     last_image.height(), &write_cause)) {
        std::fprintf(stderr, "oru-run: Unable to write %s: %s\n", opt.screenshot,
                     write_cause.c_str());
        status = EXIT_REFUSED;
    }

    // The hook and the pointers to locals go first, so the kernel reset below cannot reach the
    // host through them. Guest memory is freed last, after the kernel and the OpenGL context are
    // done.
    kernel_exit_game = nullptr;
    active_host = nullptr;
    machine.host = nullptr;
    machine.presenter = nullptr;
    display_state.presenter = nullptr;
    kernel_reset(kernel);
    kernel_detach();
    gl_context_close();
    mem_free();
    return status;
}
