#include "platform/gl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>
#include <cstring>

namespace {

EGLDisplay display = EGL_NO_DISPLAY;
EGLSurface surface = EGL_NO_SURFACE;
EGLContext context = EGL_NO_CONTEXT;
bool is_open = false;

// True when the space-separated extension list names ext exactly.
bool has_extension(const char* list, const char* ext) {
    if (!list) return false;
    const std::size_t n = std::strlen(ext);
    for (const char* p = list; (p = std::strstr(p, ext)) != nullptr; p += n) {
        const bool starts = p == list || p[-1] == ' ';
        const bool ends = p[n] == '\0' || p[n] == ' ';
        if (starts && ends) return true;
    }
    return false;
}

std::string egl_failure(const char* what) {
    char text[96];
    std::snprintf(text, sizeof text, "%s failed (EGL error 0x%04X)", what,
                  static_cast<unsigned>(eglGetError()));
    return text;
}

// Mesa's surfaceless platform needs no window system at all (no X server, no
// Wayland compositor, no render node rights beyond what llvmpipe needs), so it is
// tried first; the default display serves other EGL implementations.
EGLDisplay initialised_display() {
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (has_extension(client, "EGL_MESA_platform_surfaceless") &&
        has_extension(client, "EGL_EXT_platform_base")) {
        const auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (get_platform_display) {
            EGLDisplay d =
                get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
            if (d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr)) return d;
        }
    }
    EGLDisplay d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr)) return d;
    return EGL_NO_DISPLAY;
}

// The display stays initialised: Mesa unloads its driver on eglTerminate and loses a
// block doing so, which the sanitizer build reports as a leak. Opening again finds the
// same display.
void release() {
    if (display != EGL_NO_DISPLAY) {
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
        if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
        eglReleaseThread();
    }
    display = EGL_NO_DISPLAY;
    surface = EGL_NO_SURFACE;
    context = EGL_NO_CONTEXT;
    is_open = false;
}

bool fail(std::string* message, std::string text) {
    if (message) *message = std::move(text);
    release();
    return false;
}

}  // namespace

bool gl_context_open(std::string* message) {
    if (is_open) return true;
    display = initialised_display();
    if (display == EGL_NO_DISPLAY) return fail(message, "no EGL display could be initialised");
    if (!eglBindAPI(EGL_OPENGL_API)) return fail(message, egl_failure("eglBindAPI(OpenGL)"));

    // The GE's picture: 8 bits per channel with alpha, a depth buffer of at least
    // 16 bits and an 8-bit stencil buffer, drawn off screen.
    const EGLint config_attributes[] = {EGL_SURFACE_TYPE,
                                        EGL_PBUFFER_BIT,
                                        EGL_RENDERABLE_TYPE,
                                        EGL_OPENGL_BIT,
                                        EGL_RED_SIZE,
                                        8,
                                        EGL_GREEN_SIZE,
                                        8,
                                        EGL_BLUE_SIZE,
                                        8,
                                        EGL_ALPHA_SIZE,
                                        8,
                                        EGL_DEPTH_SIZE,
                                        16,
                                        EGL_STENCIL_SIZE,
                                        8,
                                        EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(display, config_attributes, &config, 1, &count))
        return fail(message, egl_failure("eglChooseConfig"));
    if (count < 1)
        return fail(message, "no EGL config with RGBA 8/8/8/8, depth 16, stencil 8 and pbuffers");

    const EGLint surface_attributes[] = {EGL_WIDTH, GL_SURFACE_WIDTH, EGL_HEIGHT, GL_SURFACE_HEIGHT,
                                         EGL_NONE};
    surface = eglCreatePbufferSurface(display, config, surface_attributes);
    if (surface == EGL_NO_SURFACE) return fail(message, egl_failure("eglCreatePbufferSurface"));

    // The GE maps onto fixed-function OpenGL, so the context must be a compatibility
    // one. Implementations without EGL 1.5 or EGL_KHR_create_context do not know the
    // profile attribute; their contexts are legacy ones anyway.
    const EGLint context_attributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                         EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
    context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attributes);
    if (context == EGL_NO_CONTEXT)
        context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
    if (context == EGL_NO_CONTEXT) return fail(message, egl_failure("eglCreateContext"));
    if (!eglMakeCurrent(display, surface, surface, context))
        return fail(message, egl_failure("eglMakeCurrent"));
    is_open = true;
    return true;
}

bool gl_context_is_open() {
    return is_open;
}

void gl_context_close() {
    release();
}
