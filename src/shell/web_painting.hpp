#pragma once
// How the web processes paint. WebKit paints pages with Skia through OpenGL unless
// WEBKIT_SKIA_ENABLE_CPU_RENDERING says otherwise. On a machine without a graphics device the user
// can open, OpenGL is Mesa's software renderer: painting through it gives the same pixels as
// painting on the CPU, but each web process then holds some 50 MB more and spends more time.
#include <filesystem>

namespace vornix::shell {

// True when OpenGL can only be the software renderer: `libgl_always_software` (the value of
// LIBGL_ALWAYS_SOFTWARE, or null) asks for it, or no render node ("renderD*") in `dri_folder` is
// one this user may read and write.
bool software_gl_only(const std::filesystem::path& dri_folder, const char* libgl_always_software);

// Sets WEBKIT_SKIA_ENABLE_CPU_RENDERING to "1" when software_gl_only() holds for /dev/dri and the
// variable is not set yet (a value the user gave is kept). Call before any thread starts: the web
// processes inherit the variable. True when the variable was set.
bool paint_on_cpu_without_gpu();

// Sets MESA_SHADER_CACHE_DISABLE to "true" when it is not set yet. Mesa keeps its shader cache's
// index as a file mapped into memory: on a full disk, a web process that adds a shader to it dies
// of a bus error (the page stops answering). Call before any thread starts. True when set.
bool keep_shader_cache_off_disk();

}  // namespace vornix::shell
