#pragma once
// Whether the display's OpenGL is a software rasterizer. WebKit paints its
// layers through OpenGL by default; on a software rasterizer every frame costs
// tens of milliseconds of CPU, and its own CPU painting is much faster there.

#include <optional>
#include <string>
#include <string_view>

namespace platform::desktop {

// The GL_RENDERER text of an OpenGL ES context on the default EGL display;
// none where EGL or such a context is not to be had.
std::optional<std::string> gl_renderer_name();

// Whether a GL_RENDERER text names one of Mesa's (or Windows') software
// rasterizers.
bool is_software_renderer(std::string_view renderer);

// Before the first web view: asks WebKit to paint on the CPU when the GL is
// software, unless the environment already says how it should paint.
void prefer_cpu_painting_on_software_gl();

} // namespace platform::desktop
