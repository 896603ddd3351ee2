#pragma once

// The one OpenGL context of the program: off screen, made with EGL, current on the
// program's only thread from the moment it is opened until it is closed. The GE is
// drawn into its 512 x 272 pbuffer and read back from there; nothing shows it
// directly.

#include <string>

inline constexpr int GL_SURFACE_WIDTH = 512;
inline constexpr int GL_SURFACE_HEIGHT = 272;

// Opens the context and makes it current; true when it is (also when it already was).
// On a host without a usable EGL display, config or context it returns false, leaves
// nothing behind and puts a one-line reason in *message.
bool gl_context_open(std::string* message);
// True while the context is open and current.
bool gl_context_is_open();
// Releases the context and its surface (no-op when not open).
void gl_context_close();
