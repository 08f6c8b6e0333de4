// The OpenGL half of zorvoShader.
#include <zorvo/render/zorvoShader.h>

#include <GL/glew.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <zorvo/core/zorvoLog.h>
#include <zorvo/ogl/GLError.h>
#include <zorvo/render/Sampler.h>
#include <zorvo/render/zorvoRenderContext.h>

namespace zorvo {
namespace {

// Compiles and links a vertex and a fragment text into a GL program, then feeds it uniform values.
// The Program object holds the GL names, locations and last uploaded values, and is shared by an
// original and its clones. Initialize compiles, looks up locations and gives samplers their units,
// in that order, since each step needs the linked program. Render makes the program current and
// uploads changed globals; SetLocalParameter and SetMatrixPalette upload to whichever program is
// current, so they belong after Render.
const char kSource[] = "ogl/zorvoShaderOGL.cpp";
// CompileStage takes its log as a reference to an array of exactly this size, so its sizeof is the
// full 2048 bytes and not that of a pointer.
constexpr GLsizei kLogBytes = 2048;

// AssignSamplerUnits uses this to pick samplers out of the active uniforms; a type outside the
// list gets no unit there.
bool IsSamplerType(GLenum type) {
    switch (type) {
    case GL_SAMPLER_1D:
    case GL_SAMPLER_2D:
    case GL_SAMPLER_3D:
    case GL_SAMPLER_CUBE:
    case GL_SAMPLER_1D_SHADOW:
    case GL_SAMPLER_2D_SHADOW:
    case GL_SAMPLER_1D_ARRAY:
    case GL_SAMPLER_2D_ARRAY:
    case GL_SAMPLER_1D_ARRAY_SHADOW:
    case GL_SAMPLER_2D_ARRAY_SHADOW:
    case GL_SAMPLER_2D_MULTISAMPLE:
    case GL_SAMPLER_2D_MULTISAMPLE_ARRAY:
    case GL_SAMPLER_CUBE_SHADOW:
    case GL_SAMPLER_BUFFER:
    case GL_SAMPLER_2D_RECT:
    case GL_SAMPLER_2D_RECT_SHADOW:
    case GL_INT_SAMPLER_2D:
    case GL_INT_SAMPLER_3D:
    case GL_INT_SAMPLER_CUBE:
    case GL_UNSIGNED_INT_SAMPLER_2D:
    case GL_UNSIGNED_INT_SAMPLER_3D:
    case GL_UNSIGNED_INT_SAMPLER_CUBE: return true;
    default: return false;
    }
}

// Compiles one stage; 0 with the compiler's log in `log` on failure.
GLuint CompileStage(GLenum stage, const char* text, char (&log)[kLogBytes]) {
    const GLuint shader = glCreateShader(stage);
    if (!shader) {
        std::snprintf(log, sizeof log, "%s: glCreateShader failed\n", kSource);
        return 0;
    }
    // The null length array makes GL read `text` up to its terminator. GL copies the text, so it
    // need not outlive the call.
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status == GL_TRUE) return shader;
    // Emptied first, so the caller gets a valid empty text if GL writes no log.
    log[0] = '\0';
    glGetShaderInfoLog(shader, kLogBytes, nullptr, log);
    log[kLogBytes - 1] = '\0';
    glDeleteShader(shader);
    return 0;
}

} // namespace

// Returns true when CheckGLError reports an error, after passing it on to ShaderError. `line` is
// the caller's line, so the report points at the call that was checked.
bool zorvoShader::CheckError(int line) {
    if (!CheckGLError(kSource, line)) return false;
    ShaderError();
    return true;
}

// The program goes with the last holder of `program`.
zorvoShader::~zorvoShader() = default;

zorvoShader::Program::~Program() { DeleteGLObjects(); }

void zorvoShader::Program::DeleteGLObjects() {
    // Cleared before the names go, so the flag does not announce a program that is being deleted.
    linked.store(false, std::memory_order_release);
    // Without loaded GL (the context is gone) there is nothing left to delete.
    if (GLEntryPointsLoaded()) {
        if (programObject) glDeleteProgram(programObject);
        if (vertexShader) glDeleteShader(vertexShader);
        if (fragmentShader) glDeleteShader(fragmentShader);
    }
    programObject = 0;
    vertexShader = 0;
    fragmentShader = 0;
    paletteLocation = -1;
}

void zorvoShader::DeleteGLObjects(bool checkErrors) {
    if (!program) return;
    // Taken before the deletion, which sets all three names to 0. With nothing to delete, the
    // error check is skipped too.
    const bool any = program->programObject || program->vertexShader || program->fragmentShader;
    program->DeleteGLObjects();
    if (any && checkErrors) CheckError(__LINE__);
}

void zorvoShader::Initialize() {
    ZORVO_EXPECT_THREAD(Host, "zorvoShader::Initialize");
    if (IsInitializeEnd()) return;
    if (!IsOriginal()) {
        WaitInitialize();
        return;
    }
    // Without a successful build there are no texts to compile; the method leaves without
    // reporting an error of its own.
    if (!IsBuidSuccess()) return;
    if (!GLEntryPointsLoaded()) {
        InitializeError(
            (std::string(ResourceName() ? ResourceName() : "") + " : GL is not loaded\n").c_str());
        return;
    }
    // CompileProgram has already reported the compile or link log through InitializeError.
    if (!CompileProgram()) return;
    LookUpLocations();
    AssignSamplerUnits();
    // Stored last with release order: a thread that reads true with acquire order also sees the
    // locations and names written above.
    program->linked.store(true, std::memory_order_release);
    InitializeSuccess();
}

// On success all three GL names are set. A failed compile leaves none of them, while a failed link
// leaves the two shader objects for the next DeleteGLObjects.
bool zorvoShader::CompileProgram() {
    Program& p = *program;
    // Objects of an earlier link (a link failure keeps its shader objects) go first.
    DeleteGLObjects(false);
    // One buffer per thread keeps 2048 bytes off the stack and serves both stages and the link in
    // turn.
    static thread_local char log[kLogBytes];
    p.vertexShader = CompileStage(GL_VERTEX_SHADER, p.vertexText.c_str(), log);
    if (!p.vertexShader) {
        InitializeError(log);
        return false;
    }
    p.fragmentShader = CompileStage(GL_FRAGMENT_SHADER, p.fragmentText.c_str(), log);
    if (!p.fragmentShader) {
        glDeleteShader(p.vertexShader);
        p.vertexShader = 0;
        InitializeError(log);
        return false;
    }
    p.programObject = glCreateProgram();
    glAttachShader(p.programObject, p.vertexShader);
    glAttachShader(p.programObject, p.fragmentShader);
    glLinkProgram(p.programObject);
    // GL leaves the variable alone when the query fails, so starting from GL_FALSE makes such a
    // failure count as a failed link.
    GLint status = GL_FALSE;
    glGetProgramiv(p.programObject, GL_LINK_STATUS, &status);
    if (status != GL_TRUE) {
        log[0] = '\0';
        glGetProgramInfoLog(p.programObject, kLogBytes, nullptr, log);
        log[kLogBytes - 1] = '\0';
        glDeleteProgram(p.programObject);
        p.programObject = 0;
        InitializeError(log);
        return false;
    }
    return true;
}

// Locations are fixed by the link, so they must be looked up again after each one. A name the
// linked program does not use gives -1, which the glUniform calls silently ignore; that is why the
// uploads need no test of their own.
void zorvoShader::LookUpLocations() {
    Program& p = *program;
    for (int32_t id = 0; id < NumAttributes; ++id)
        p.attributeLocations[id] = glGetAttribLocation(p.programObject, attributeNames[id]);
    // `globals` and `globalNames` run in parallel: index i means the same uniform in both. The
    // locals below follow the same rule.
    for (size_t i = 0; i < p.globals.size(); ++i)
        p.globals[i].location = glGetUniformLocation(p.programObject, p.globalNames[i].c_str());
    for (size_t i = 0; i < p.locals.size(); ++i)
        p.locals[i].location = glGetUniformLocation(p.programObject, p.localNames[i].c_str());
    p.paletteLocation = glGetUniformLocation(p.programObject, "MatrixPalette");
}

// Every sampler uniform starts on a unit of its own: a global sampler on the unit of the render
// context's record, the others on free units from 0 up. Samplers of different types left on one
// unit would fail every draw.
void zorvoShader::AssignSamplerUnits() {
    Program& p = *program;
    GLint count = 0;
    glGetProgramiv(p.programObject, GL_ACTIVE_UNIFORMS, &count);
    GLint maxUnits = 0;
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &maxUnits);
    if (count <= 0 || maxUnits <= 0) return;

    // Units the global samplers of this program take.
    std::vector<bool> taken(static_cast<size_t>(maxUnits), false);
    // Matches a uniform by name against the globals that are 2D samplers and have a value, and
    // takes the unit from that value.
    auto globalUnit = [&p](const char* name, int32_t& unit) {
        for (size_t i = 0; i < p.globals.size(); ++i) {
            const ShaderParameterInfo* info = p.globals[i].info;
            if (info && info->value && info->dataType == SPDT_Sampler2D &&
                p.globalNames[i] == name) {
                unit = static_cast<const Sampler*>(info->value)->textureUnit;
                return true;
            }
        }
        return false;
    };
    struct Found {
        GLint location;
        int32_t unit;
    };
    // Two passes are needed: the units of the globals must all be marked before free ones are
    // handed out. With uniforms A, B, C where B is a global on unit 0, the first pass marks 0; the
    // second gives A unit 1, keeps B on 0 and gives C unit 2. A single pass would have put A on 0
    // as well.
    std::vector<Found> samplers;
    for (GLint i = 0; i < count; ++i) {
        char name[256];
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(p.programObject, static_cast<GLuint>(i), sizeof name, &length, &size,
                           &type, name);
        if (!IsSamplerType(type)) continue;
        // `i` is an index in the list of active uniforms, not a location, and glUniform1i wants
        // the location.
        const GLint location = glGetUniformLocation(p.programObject, name);
        if (location < 0) continue;
        int32_t unit = -1;
        if (globalUnit(name, unit) && unit < maxUnits)
            taken[static_cast<size_t>(unit)] = true;
        else
            unit = -1;
        samplers.push_back({location, unit});
    }
    if (samplers.empty()) return;
    // glUniform1i writes to the current program, so this one is made current for the loop and the
    // former one is remembered.
    GLint previous = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
    glUseProgram(p.programObject);
    // Only ever moves forward, so no free unit is handed out twice. Once it reaches maxUnits, the
    // remaining samplers get unit 0.
    int32_t next = 0;
    for (Found& sampler : samplers) {
        if (sampler.unit < 0) {
            while (next < maxUnits && taken[static_cast<size_t>(next)]) ++next;
            sampler.unit = next < maxUnits ? next++ : 0;
        }
        glUniform1i(sampler.location, sampler.unit);
    }
    // The program current before goes back, unless it was deleted while current (it is gone
    // now that it is no longer current).
    const GLuint before = static_cast<GLuint>(previous);
    glUseProgram(before != 0 && glIsProgram(before) ? before : 0);
    CheckError(__LINE__);
}

bool zorvoShader::Release() {
    if (IsOriginal() && program) {
        DeleteGLObjects(true);
        // The uniforms of a newly linked program start at zero, so the record of uploaded values
        // is zeroed to match. A stale record would make Render and SetLocalParameter skip values
        // the new program has never received.
        for (ShaderParameter& global : program->globals) global.lastFrame = 0;
        for (ShaderParameter& local : program->locals)
            std::memset(local.value, 0, sizeof local.value);
    }
    Uninitialize();
    return true;
}

void zorvoShader::Render() {
    FollowOriginal();
    if (!WaitInitialize()) return;
    Program& p = *program;
    // Collects errors left by earlier GL calls, so they are not put down to glUseProgram.
    CheckError(__LINE__);
    glUseProgram(p.programObject);
    CheckError(__LINE__);
    for (ShaderParameter& global : p.globals) {
        const ShaderParameterInfo* info = global.info;
        // An entry the render context gives no value has nothing to upload.
        if (!info || !info->value) continue;
        // A global is uploaded once per change of its stamp. With updateFrame 7 and lastFrame 6 it
        // is uploaded and lastFrame becomes 7; a second Render with the stamp still at 7 skips it.
        if (info->updateFrame == global.lastFrame) continue;
        global.lastFrame = info->updateFrame;
        SetParameter(global.location, info->dataType, info->value);
    }
}

// `value` must point to a Sampler for SPDT_Sampler2D, otherwise to as many floats as the type has:
// 1 to 4, or 16 for a matrix. Other types upload nothing. The program must be current.
void zorvoShader::SetParameter(int32_t location, uint32_t type, const void* value) {
    // Errors already pending are reported here, because the glGetError below would throw them
    // away.
    CheckError(__LINE__);
    const GLfloat* floats = static_cast<const GLfloat*>(value);
    switch (type) {
    case SPDT_Sampler2D:
        // A sampler uniform holds the number of a texture unit, not a texture name.
        glUniform1i(location, static_cast<const Sampler*>(value)->textureUnit);
        break;
    case SPDT_Float: glUniform1fv(location, 1, floats); break;
    case SPDT_Vec2: glUniform2fv(location, 1, floats); break;
    case SPDT_Vec3: glUniform3fv(location, 1, floats); break;
    case SPDT_Vec4: glUniform4fv(location, 1, floats); break;
    // GL_FALSE means no transposing: the 16 floats are read column by column.
    case SPDT_Mat4: glUniformMatrix4fv(location, 1, GL_FALSE, floats); break;
    default: break;
    }
    // An error raised by the upload itself (a declared type that differs from the value's) is
    // not the program's fault.
    glGetError();
    CheckError(__LINE__);
}

void zorvoShader::SetLocalParameter(FigureMaterialParam& param) {
    if (param.type == SPDT_Sampler2D) {
        if (zorvoRenderContext* context = zorvoRenderContext::InstancePtr()) {
            Sampler sampler;
            // The value is raw bytes, so the Sampler is copied out and back instead of being
            // accessed in place. What SetActiveSampler leaves in it is what gets compared and
            // uploaded below.
            std::memcpy(&sampler, param.value, sizeof sampler);
            context->SetActiveSampler(sampler);
            std::memcpy(param.value, &sampler, sizeof sampler);
        }
    }
    FollowOriginal();
    // Does not wait for the program. A value that arrives too early is dropped without being
    // recorded, so sending it again later still uploads it.
    if (!IsInitializeSuccess()) return;
    for (ShaderParameter& local : program->locals) {
        if (local.nameHash != param.key) continue;
        // Uniforms keep their values inside the program, so bytes that match the last ones need no
        // upload.
        if (std::memcmp(local.value, param.value, sizeof local.value) == 0) continue;
        std::memcpy(local.value, param.value, sizeof local.value);
        if (param.type == SPDT_Mat4) {
            // Sixteen bytes cannot hold a 4 x 4 matrix.
            if (!mat4Logged.exchange(true))
                zorvo_printf("%s : %s is a mat4 material value; not uploaded\n",
                             ResourceName() ? ResourceName() : "", local.name);
            return;
        }
        SetParameter(local.location, param.type, param.value);
        return;
    }
}

void zorvoShader::SetMatrixPalette(uint32_t count, const float* matrices) {
    FollowOriginal();
    if (!IsInitializeSuccess()) return;
    const int32_t location = program->paletteLocation;
    if (location == -1 || !matrices || count == 0) return;
    // Matrices beyond the limit are left out.
    if (count > MaxPaletteMatrices) count = MaxPaletteMatrices;
    // Each matrix takes three vec4, that is 12 floats: a count of 10 uploads 30 vec4 from 120
    // floats.
    glUniform4fv(location, static_cast<GLsizei>(3 * count), matrices);
    CheckError(__LINE__);
}

} // namespace zorvo
