#include "platform/plain_colour_program.h"

#include "platform/log.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

namespace platform {

namespace {

GLuint CompileStage(GLenum type, const char* text) {
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

} // namespace

void PlainColourProgram::use(bool blend) {
    if (blend)
        glEnable(GL_BLEND);
    else
        glDisable(GL_BLEND);
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    if (program_ != 0 && current == static_cast<GLint>(program_)) return;
    textured_ = current;
    if (current == 0 || failed_) return;
    if (program_ == 0 || madeFrom_ != current) {
        release();
        // The renderer's vertex stage with its attribute locations; the colour passes through unchanged.
        static const char* kVertex = "#version 330 core\n"
                                     "in vec2 Position;\n"
                                     "in vec2 UV;\n"
                                     "in vec4 Color;\n"
                                     "uniform mat4 ProjMtx;\n"
                                     "out vec4 Frag_Color;\n"
                                     "void main() {\n"
                                     "    Frag_Color = Color;\n"
                                     "    gl_Position = ProjMtx * vec4(Position.xy, 0, 1);\n"
                                     "}\n";
        static const char* kFragment = "#version 330 core\n"
                                       "in vec4 Frag_Color;\n"
                                       "layout (location = 0) out vec4 Out_Color;\n"
                                       "void main() {\n"
                                       "    Out_Color = Frag_Color;\n"
                                       "}\n";
        const GLuint vertex = CompileStage(GL_VERTEX_SHADER, kVertex);
        const GLuint fragment = CompileStage(GL_FRAGMENT_SHADER, kFragment);
        const GLint position = glGetAttribLocation(static_cast<GLuint>(current), "Position");
        const GLint uv = glGetAttribLocation(static_cast<GLuint>(current), "UV");
        const GLint colour = glGetAttribLocation(static_cast<GLuint>(current), "Color");
        texturedProjection_ = glGetUniformLocation(static_cast<GLuint>(current), "ProjMtx");
        GLint linked = 0;
        if (vertex && fragment && position >= 0 && colour >= 0 && texturedProjection_ >= 0) {
            program_ = glCreateProgram();
            glAttachShader(program_, vertex);
            glAttachShader(program_, fragment);
            glBindAttribLocation(program_, static_cast<GLuint>(position), "Position");
            if (uv >= 0) glBindAttribLocation(program_, static_cast<GLuint>(uv), "UV");
            glBindAttribLocation(program_, static_cast<GLuint>(colour), "Color");
            glLinkProgram(program_);
            glGetProgramiv(program_, GL_LINK_STATUS, &linked);
        }
        if (vertex) glDeleteShader(vertex);
        if (fragment) glDeleteShader(fragment);
        if (!linked) {
            // The renderer's own program draws the same picture, only slower.
            Log("okno: program pro jednobarevne plochy nejde sestavit");
            release();
            failed_ = true;
            return;
        }
        madeFrom_ = current;
        projection_ = glGetUniformLocation(program_, "ProjMtx");
    }
    GLfloat projection[16];
    glGetUniformfv(static_cast<GLuint>(current), texturedProjection_, projection);
    glUseProgram(program_);
    glUniformMatrix4fv(projection_, 1, GL_FALSE, projection);
}

void PlainColourProgram::restore() {
    glEnable(GL_BLEND);
    glUseProgram(static_cast<GLuint>(textured_));
}

void PlainColourProgram::release() {
    if (program_ != 0) glDeleteProgram(program_);
    program_ = 0;
    madeFrom_ = 0;
}

} // namespace platform
