#pragma once

// The GE drawn with OpenGL: the ge_backend that the command processor calls for draws,
// clears, passes and resets, and the texture cache's graphics calls. Everything goes
// to the one off-screen context (platform/gl_context.h), which must be current.

#include "gpu/ge_commands.h"
#include "gpu/texture_cache.h"

// The backend's entries: begin_pass sets the 480 x 272 viewport, draw decodes the
// vertices and draws them under the GE state, clear clears the buffers of clear mode,
// read_back copies the picture for the display, end_pass deletes the textures the
// pass replaced, reset forgets the current texture.
ge_backend gl_backend();

// ge_output = gl_backend(); for a front end whose OpenGL context opened.
void gl_backend_install();

// glGenTextures, glBindTexture, glTexImage2D, GL_TEXTURE_MAX_LEVEL, glDeleteTextures.
texture_gl_ops gl_texture_ops();
