// Photo images from RGBA buffers, and the window helpers the platform layer needs from Tk.
#include <cstring>

#include "tk/internal.h"

namespace tk {

namespace {

// The shared gate for reading and writing photos: it throws instead of returning null, so callers
// use the handle unchecked. Both checks have to come before the lookup.
Tk_PhotoHandle find_photo(Interp& interp, std::string_view photo) {
  if (!interp.has_tk()) throw Error("photo images need Tk");
  // Tk's image table is gone with its main window, and looking into it then crashes.
  if (!impl_of(interp).root_alive) throw Error("photo images need Tk's main window, which is gone");
  // Tk wants a NUL-terminated name, which a string_view does not promise, hence the copy.
  Tk_PhotoHandle handle = Tk_FindPhoto(interp.raw(), std::string(photo).c_str());
  if (handle == nullptr) throw Error("no photo image named \"" + std::string(photo) + "\"");
  return handle;
}

Tk_PhotoImageBlock block_of(const RgbaView& pixels) {
  Tk_PhotoImageBlock block{};
  // Tk reads the block and never writes through this pointer.
  block.pixelPtr = const_cast<unsigned char*>(pixels.data);
  block.width = pixels.width;
  block.height = pixels.height;
  // A stride of zero or less means the rows are packed without gaps: a width of 10 gives a pitch
  // of 40 bytes.
  block.pitch = pixels.stride > 0 ? pixels.stride : pixels.width * 4;
  block.pixelSize = 4;
  block.offset[0] = 0;
  block.offset[1] = 1;
  block.offset[2] = 2;
  block.offset[3] = 3;
  return block;
}

}  // namespace

// The name is looked up before the size is checked, so an empty view changes nothing but still
// throws for an unknown photo.
void put_photo(Interp& interp, std::string_view photo, const RgbaView& pixels, int x, int y) {
  Tk_PhotoHandle handle = find_photo(interp, photo);
  if (pixels.width <= 0 || pixels.height <= 0) return;
  if (pixels.data == nullptr) throw Error("no pixels to put into \"" + std::string(photo) + "\"");
  Tk_PhotoImageBlock block = block_of(pixels);
  // The SET rule replaces what was there, alpha included; the overlay rule would blend translucent
  // pixels with the old picture.
  if (Tk_PhotoPutBlock(interp.raw(), handle, &block, x, y, pixels.width, pixels.height,
                       TK_PHOTO_COMPOSITE_SET) != TCL_OK) {
    throw error_from(interp.raw());
  }
}

RgbaImage read_photo(Interp& interp, std::string_view photo) {
  Tk_PhotoHandle handle = find_photo(interp, photo);
  Tk_PhotoImageBlock block{};
  // The block points into Tk's own pixel storage, so the rows are copied out before anything can
  // change the image.
  Tk_PhotoGetImage(handle, &block);
  RgbaImage out;
  out.width = block.width;
  out.height = block.height;
  out.pixels.resize(static_cast<std::size_t>(block.width) * static_cast<std::size_t>(block.height) * 4);
  for (int row = 0; row < block.height; ++row) {
    const unsigned char* src = block.pixelPtr + static_cast<std::ptrdiff_t>(row) * block.pitch;
    std::uint8_t* dst = out.pixels.data() + static_cast<std::size_t>(row) * block.width * 4;
    for (int col = 0; col < block.width; ++col) {
      const unsigned char* px = src + static_cast<std::ptrdiff_t>(col) * block.pixelSize;
      // The offsets say where each channel lies in a pixel: with 2, 1, 0, 3 the source is BGRA,
      // and the result is still RGBA.
      for (int c = 0; c < 4; ++c) {
        // A block without alpha has its alpha offset outside the pixel: opaque.
        dst[col * 4 + c] = (c < 3 || block.offset[3] < block.pixelSize) ? px[block.offset[c]] : 255;
      }
    }
  }
  return out;
}

Photo::Photo(Interp& interp, int width, int height)
    : interp_(interp), name_(impl_of(interp).unique_name("qor_photo")) {
  if (!interp.has_tk()) throw Error("photo images need Tk");
  if (!impl_of(interp).root_alive) throw Error("photo images need Tk's main window, which is gone");
  std::vector<Obj> words{"image", "create", "photo", name_};
  // A size of zero or less leaves its option out, and Tk then fits the image to what is put into
  // it.
  if (width > 0) words.insert(words.end(), {"-width", width});
  if (height > 0) words.insert(words.end(), {"-height", height});
  interp.call(words);
}

Photo::~Photo() {
  if (!impl_of(interp_).root_alive) return;  // the image went with Tk's main window
  try {
    interp_.call({"image", "delete", name_});
  } catch (const Error&) {
    // Tk is already gone, and the image with it.
  }
}

// Blanking comes first because put_photo copies nothing for an empty view, and the old picture
// would otherwise stay.
void Photo::put(const RgbaView& pixels) {
  Tk_PhotoHandle handle = find_photo(interp_, name_);
  Tk_PhotoBlank(handle);
  interp_.call({name_, "configure", "-width", pixels.width, "-height", pixels.height});
  put_photo(interp_, name_, pixels);
}

RgbaImage Photo::read() const {
  return read_photo(interp_, name_);
}

// Tk converts one inch to pixels by its own scaling factor, in pixels per point: at 2.0 the result
// is about 144, as an inch has 72 points.
double window_dpi(Interp& interp, std::string_view window) {
  Obj result = interp.call_obj({"winfo", "fpixels", window, "1i"});
  double dpi = 0;
  if (Tcl_GetDoubleFromObj(interp.raw(), result.get(), &dpi) != TCL_OK) throw error_from(interp.raw());
  return dpi;
}

void set_window_icon(Interp& interp, std::string_view window, const std::vector<std::string>& photos,
                     bool for_new_windows) {
  std::vector<Obj> words{"wm", "iconphoto", window};
  // The option has to stand before the image names; it also gives the icons to toplevels created
  // later.
  if (for_new_windows) words.emplace_back("-default");
  for (const std::string& p : photos)
    words.emplace_back(p);
  interp.call(words);
}

}  // namespace tk
