// The drawing library of the pattern renderer and the JPEG reader (cairo, libjpeg) are opened at
// their first call instead of when the program starts. Linked in, they would be loaded and set up
// before the window shows (cairo brings pixman, which picks its fast paths when it loads), and keep
// some 0.7 MiB resident in an idle window that draws nothing with them. The programs (the converter,
// the generator and the pixel map) link this unit in place of those libraries: each function below
// stands for the library's own of the same name and passes its call on to it.
//
// Threads: any; the first call of each function opens its library once.
#include <dlfcn.h>

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

// The headers below bring the font and standard declarations first, with their own visibility;
// what these headers declare themselves is defined here, for this program only, and never offered
// to the libraries (which must bind to their own).
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#pragma GCC visibility push(hidden)
#include <cairo-ft.h>
#include <cairo.h>
#include <jpeglib.h>
#pragma GCC visibility pop

namespace {

void* open_library(const char* soname) {
  void* lib = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = ::dlerror();
    throw std::runtime_error(std::string("cannot open ") + soname + ": " + (why ? why : "not found"));
  }
  return lib;
}

void* cairo_library() {
  static void* const lib = open_library("libcairo.so.2");
  return lib;
}
void* jpeg_library() {
  static void* const lib = open_library("libjpeg.so.62");
  return lib;
}

template <class Fn>
Fn* symbol(void* lib, const char* name) {
  void* address = ::dlsym(lib, name);
  if (address == nullptr) throw std::runtime_error(std::string("the drawing library lacks ") + name);
  return reinterpret_cast<Fn*>(address);
}

}  // namespace

// One passing-on function: `ret name params` as the library declares it, `args` its parameters'
// names.
#define QOR_LATE(library, ret, name, params, args)                                 \
  extern "C" ret name params {                                                     \
    static auto* const real = symbol<decltype(name)>(library(), #name);            \
    return real args;                                                              \
  }

// cairo
QOR_LATE(cairo_library, cairo_t*, cairo_create, (cairo_surface_t * target), (target))
QOR_LATE(cairo_library, void, cairo_destroy, (cairo_t * cr), (cr))
QOR_LATE(cairo_library, void, cairo_fill, (cairo_t * cr), (cr))
QOR_LATE(cairo_library, void, cairo_font_face_destroy, (cairo_font_face_t * font_face), (font_face))
QOR_LATE(cairo_library, cairo_font_face_t*, cairo_ft_font_face_create_for_pattern, (FcPattern * pattern),
         (pattern))
QOR_LATE(cairo_library, cairo_surface_t*, cairo_image_surface_create, (cairo_format_t format, int width, int height),
         (format, width, height))
QOR_LATE(cairo_library, unsigned char*, cairo_image_surface_get_data, (cairo_surface_t * surface), (surface))
QOR_LATE(cairo_library, int, cairo_image_surface_get_stride, (cairo_surface_t * surface), (surface))
QOR_LATE(cairo_library, void, cairo_move_to, (cairo_t * cr, double x, double y), (cr, x, y))
QOR_LATE(cairo_library, void, cairo_set_font_face, (cairo_t * cr, cairo_font_face_t* font_face), (cr, font_face))
QOR_LATE(cairo_library, void, cairo_set_font_size, (cairo_t * cr, double size), (cr, size))
QOR_LATE(cairo_library, void, cairo_set_line_join, (cairo_t * cr, cairo_line_join_t line_join), (cr, line_join))
QOR_LATE(cairo_library, void, cairo_set_line_width, (cairo_t * cr, double width), (cr, width))
QOR_LATE(cairo_library, void, cairo_set_source_rgba, (cairo_t * cr, double red, double green, double blue, double alpha),
         (cr, red, green, blue, alpha))
QOR_LATE(cairo_library, cairo_status_t, cairo_status, (cairo_t * cr), (cr))
QOR_LATE(cairo_library, void, cairo_stroke_preserve, (cairo_t * cr), (cr))
QOR_LATE(cairo_library, void, cairo_surface_destroy, (cairo_surface_t * surface), (surface))
QOR_LATE(cairo_library, void, cairo_surface_flush, (cairo_surface_t * surface), (surface))
QOR_LATE(cairo_library, cairo_status_t, cairo_surface_status, (cairo_surface_t * surface), (surface))
QOR_LATE(cairo_library, void, cairo_text_extents, (cairo_t * cr, const char* utf8, cairo_text_extents_t* extents),
         (cr, utf8, extents))
QOR_LATE(cairo_library, void, cairo_text_path, (cairo_t * cr, const char* utf8), (cr, utf8))

// libjpeg
QOR_LATE(jpeg_library, void, jpeg_CreateDecompress, (j_decompress_ptr cinfo, int version, size_t structsize),
         (cinfo, version, structsize))
QOR_LATE(jpeg_library, void, jpeg_destroy_decompress, (j_decompress_ptr cinfo), (cinfo))
QOR_LATE(jpeg_library, boolean, jpeg_finish_decompress, (j_decompress_ptr cinfo), (cinfo))
QOR_LATE(jpeg_library, void, jpeg_mem_src, (j_decompress_ptr cinfo, const unsigned char* inbuffer, unsigned long insize),
         (cinfo, inbuffer, insize))
QOR_LATE(jpeg_library, int, jpeg_read_header, (j_decompress_ptr cinfo, boolean require_image), (cinfo, require_image))
QOR_LATE(jpeg_library, JDIMENSION, jpeg_read_scanlines,
         (j_decompress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION max_lines), (cinfo, scanlines, max_lines))
QOR_LATE(jpeg_library, boolean, jpeg_start_decompress, (j_decompress_ptr cinfo), (cinfo))
QOR_LATE(jpeg_library, struct jpeg_error_mgr*, jpeg_std_error, (struct jpeg_error_mgr * err), (err))
