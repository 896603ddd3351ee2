/*
 * Repeats fixed-function texturing and fog in a fragment shader, adds a masked colour comparison,
 * and binds the result for draws that need it. apply_color_test builds the program on demand and
 * sends all uniforms again for each such draw. The outcome of the build, good or bad, stays in p
 * until color_test_forget clears it. Both steps need a current OpenGL context. The macro has to
 * come before the GL headers, since it makes glext.h declare the shader functions.
 */
#define GL_GLEXT_PROTOTYPES
#include "gpu/color_test_program.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include "gpu/ge_unhandled.h"

namespace {

// The texture functions as the fixed combiner runs them (see draw_state.cpp), then
// the test, then linear fog.
constexpr const char* source = R"(#version 130
uniform sampler2D tex;
uniform int textured, func, tex_alpha, fog;
uniform float scale;
uniform vec3 env;
uniform int ctest;
uniform ivec3 cref, cmask;
void main() {
    vec4 c = gl_Color;
    if (textured != 0) {
        vec4 t = texture2D(tex, gl_TexCoord[0].st);
        vec3 rgb;
        float a = tex_alpha != 0 ? c.a * t.a : c.a;
        if (func == 0) rgb = c.rgb * t.rgb;
        else if (func == 1) { rgb = tex_alpha != 0 ? mix(c.rgb, t.rgb, t.a) : t.rgb; a = c.a; }
        else if (func == 2) rgb = mix(c.rgb, env, t.rgb);
        else if (func == 3) { rgb = t.rgb; a = tex_alpha != 0 ? t.a : c.a; }
        else rgb = c.rgb + t.rgb;
        c = vec4(clamp(rgb * scale, 0.0, 1.0), a);
    }
    ivec3 v = ivec3(floor(c.rgb * 255.0 + 0.5));
    bool same = (v & cmask) == (cref & cmask);
    if (ctest == 0 || (ctest == 2 && !same) || (ctest == 3 && same)) discard;
    if (fog != 0) {
        float f = clamp((gl_Fog.end - gl_FogFragCoord) * gl_Fog.scale, 0.0, 1.0);
        c.rgb = mix(gl_Fog.color.rgb, c.rgb, f);
    }
    gl_FragColor = c;
}
)";

// The locations belong to one linked program and mean nothing while program is 0, so each
// successful build looks them up again.
struct program_state {
    GLuint program = 0;
    bool failed = false;
    GLint tex, textured, func, tex_alpha, fog, scale, env, ctest, cref, cmask;
} p;

bool build() {
    if (p.program != 0) return true;
    // Without this, a driver that refuses the shader would be asked to compile it again at each
    // draw.
    if (p.failed) return false;
    const GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    const GLuint program = glCreateProgram();
    // ok carries the compile result onwards: after a failed compile the link is skipped and ok
    // stays 0.
    if (ok) {
        glAttachShader(program, shader);
        glLinkProgram(program);
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
    }
    glDeleteShader(shader);
    if (!ok) {
        char log[512] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        glDeleteProgram(program);
        p.failed = true;
        ge_report_unhandled(ge_unhandled::color_test_program,
                            "GE colour test is not drawn (no fragment program: %.160s)", log);
        return false;
    }
    p.program = program;
    // The names must match the shader's uniforms. An unknown name gives location -1, and OpenGL
    // silently ignores values sent to it.
    p.tex = glGetUniformLocation(program, "tex");
    p.textured = glGetUniformLocation(program, "textured");
    p.func = glGetUniformLocation(program, "func");
    p.tex_alpha = glGetUniformLocation(program, "tex_alpha");
    p.fog = glGetUniformLocation(program, "fog");
    p.scale = glGetUniformLocation(program, "scale");
    p.env = glGetUniformLocation(program, "env");
    p.ctest = glGetUniformLocation(program, "ctest");
    p.cref = glGetUniformLocation(program, "cref");
    p.cmask = glGetUniformLocation(program, "cmask");
    return true;
}

// Byte 0 is the channel compared with red: 0x332211 gives 0x11, 0x22 and 0x33 for n = 0, 1 and 2.
GLint byte_of(u32 v, int n) {
    return static_cast<GLint>((v >> (8 * n)) & 0xFF);
}

}  // namespace

bool apply_color_test(const ge_state& s, bool textured, bool fog) {
    // The short circuit puts off compiling until a draw has the test on. The return value then
    // separates the two cases: true with the test off, false when the build failed.
    if (!s.color_test_enable || !build()) {
        glUseProgram(0);
        return !s.color_test_enable;
    }
    // glUniform calls write to the program in use, so this comes before them.
    glUseProgram(p.program);
    // A sampler takes the number of a texture unit, not a texture name.
    glUniform1i(p.tex, 0);
    glUniform1i(p.textured, textured);
    glUniform1i(p.func, s.tex_function);
    glUniform1i(p.tex_alpha, s.tex_alpha);
    // A fragment shader does not obey glEnable for fog or texturing, so both switches are passed
    // as uniforms.
    glUniform1i(p.fog, fog);
    glUniform1f(p.scale, s.tex_color_double ? 2.0f : 1.0f);
    glUniform3f(p.env, s.tex_env_color[0], s.tex_env_color[1], s.tex_env_color[2]);
    glUniform1i(p.ctest, s.color_func);
    glUniform3i(p.cref, byte_of(s.color_ref, 0), byte_of(s.color_ref, 1), byte_of(s.color_ref, 2));
    // Only bits set in the mask count: under 0xF0, a channel of 0x35 equals a reference of 0x3A.
    glUniform3i(p.cmask, byte_of(s.color_mask, 0), byte_of(s.color_mask, 1),
                byte_of(s.color_mask, 2));
    return true;
}

void color_test_forget() {
    // The old program name is dropped without glDeleteProgram, as in a new context that number
    // could belong to something else. Clearing failed allows a fresh attempt.
    p = program_state{};
}
