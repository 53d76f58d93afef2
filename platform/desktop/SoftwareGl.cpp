/*
 * Finds out which renderer stands behind the default EGL display and, when its name marks it as
 * software, sets the environment variable that turns WebKit to CPU painting. The probe makes a
 * throwaway OpenGL ES 2 context on a 1x1 pbuffer, copies the renderer string out and takes both
 * down again. The name is then searched for a few known substrings.
 */
#include "platform/desktop/SoftwareGl.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

namespace platform::desktop {

namespace {

constexpr const char* CPU_PAINTING = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

std::string lower(std::string_view s)
{
    std::string out(s);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char may hold.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

} // namespace

bool is_software_renderer(std::string_view renderer)
{
    // Entries must stay in lower case, because they are searched for in the lowered name.
    static constexpr std::array<std::string_view, 5> software
        = { "llvmpipe", "softpipe", "swrast", "software rasterizer", "basic render driver" };
    const std::string name = lower(renderer);
    return std::any_of(software.begin(), software.end(), [&](std::string_view s) { return name.find(s) != std::string::npos; });
}

std::optional<std::string> gl_renderer_name()
{
    EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY)
        return std::nullopt;
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor))
        return std::nullopt;
    std::optional<std::string> name;
    const EGLint config_wanted[]
        = { EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE };
    const EGLint context_wanted[] = { EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE };
    const EGLint surface_wanted[] = { EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE };
    EGLConfig config = nullptr;
    EGLint configs = 0;
    // eglChooseConfig also succeeds when nothing matches, so the count has to be checked before
    // config is used.
    if (eglBindAPI(EGL_OPENGL_ES_API) && eglChooseConfig(display, config_wanted, &config, 1, &configs) && configs == 1) {
        EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_wanted);
        EGLSurface surface = eglCreatePbufferSurface(display, config, surface_wanted);
        if (context != EGL_NO_CONTEXT && surface != EGL_NO_SURFACE && eglMakeCurrent(display, surface, surface, context)) {
            if (const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER)))
                name = std::string(text);
            // Unbinding comes first, since EGL puts off destroying a surface or context that is
            // still current.
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        if (surface != EGL_NO_SURFACE)
            eglDestroySurface(display, surface);
        if (context != EGL_NO_CONTEXT)
            eglDestroyContext(display, context);
    }
    // The display stays initialised: WebKit's own use of it counts on no one
    // tearing it down underneath.
    return name;
}

void prefer_cpu_painting_on_software_gl()
{
    // Any existing value counts, even an empty one, and it also saves the cost of the probe.
    if (std::getenv(CPU_PAINTING))
        return;
    auto name = gl_renderer_name();
    if (name && is_software_renderer(*name))
        setenv(CPU_PAINTING, "1", 0);
}

} // namespace platform::desktop
