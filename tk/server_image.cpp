// Opaque images whose pixels the display server keeps: a Tk image type of our own that draws by
// copying from a server pixmap, filled row band by row band from RGBA buffers.
#include <bit>
#include <cstring>
#include <vector>

#include "tk/internal.h"

#include <X11/Xutil.h>

namespace tk {

namespace {

// One image: its pixmap (None while it is empty) and the GC that copies from it.
struct Model {
  Tk_ImageModel model = nullptr;
  Tk_Window tkwin = nullptr;  // the main window: its screen and visual are the image's
  Display* display = nullptr;
  Pixmap pixmap = None;
  GC gc = nullptr;
  int width = 0, height = 0;
};

void free_pixmap(Model& m) {
  if (m.pixmap != None) XFreePixmap(m.display, m.pixmap);
  m.pixmap = None;
}

int create_proc(Tcl_Interp* interp, const char*, int objc, Tcl_Obj* const[], const Tk_ImageType*,
                Tk_ImageModel model, ClientData* data) {
  if (objc != 0) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("this image type takes no options", -1));
    return TCL_ERROR;
  }
  Tk_Window main = Tk_MainWindow(interp);
  if (main == nullptr) return TCL_ERROR;
  auto* m = new Model;
  m->model = model;
  m->tkwin = main;
  m->display = Tk_Display(main);
  *data = m;
  Tk_ImageChanged(model, 0, 0, 0, 0, 0, 0);
  return TCL_OK;
}

// Every window shares the one model: it draws only into drawables of the model's depth.
ClientData get_proc(Tk_Window tkwin, ClientData data) {
  auto* m = static_cast<Model*>(data);
  return Tk_Depth(tkwin) == Tk_Depth(m->tkwin) && Tk_Screen(tkwin) == Tk_Screen(m->tkwin) ? m : nullptr;
}

void display_proc(ClientData data, Display* display, Drawable drawable, int x, int y, int w, int h, int dx,
                  int dy) {
  auto* m = static_cast<Model*>(data);
  if (m == nullptr || m->pixmap == None || m->gc == nullptr) return;
  XCopyArea(display, m->pixmap, drawable, m->gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), dx,
            dy);
}

void free_proc(ClientData, Display*) {}

void delete_proc(ClientData data) {
  auto* m = static_cast<Model*>(data);
  free_pixmap(*m);
  if (m->gc != nullptr) XFreeGC(m->display, m->gc);
  delete m;
}

Tk_ImageType server_image_type = {
    "qor_server_image", create_proc, get_proc, display_proc, free_proc, delete_proc, nullptr, nullptr, nullptr,
};

Model& model_of(Interp& interp, const std::string& name) {
  if (!impl_of(interp).root_alive) throw Error("images need Tk's main window, which is gone");
  const Tk_ImageType* type = nullptr;
  ClientData data = Tk_GetImageModelData(interp.raw(), name.c_str(), &type);
  // Tk keeps a copy of the type: its procedures tell ours.
  if (data == nullptr || type == nullptr || type->createProc != create_proc) throw Error("no server image named \"" + name + "\"");
  return *static_cast<Model*>(data);
}

// The position of a colour mask's lowest bit and its width: the visual's pixel from 8-bit channels.
struct Channel {
  int shift = 0, bits = 0;
};
Channel channel_of(unsigned long mask) {
  if (mask == 0) return {};
  return {std::countr_zero(mask), std::popcount(mask)};
}
unsigned long place(std::uint8_t v, Channel c) {
  const unsigned long scaled = c.bits >= 8 ? static_cast<unsigned long>(v) << (c.bits - 8)
                                           : static_cast<unsigned long>(v) >> (8 - c.bits);
  return scaled << c.shift;
}

}  // namespace

ServerImage::ServerImage(Interp& interp) : interp_(interp), name_(impl_of(interp).unique_name("qor_simage")) {
  if (!interp.has_tk()) throw Error("images need Tk");
  if (!impl_of(interp).root_alive) throw Error("images need Tk's main window, which is gone");
  // Tk's image types belong to a thread: each thread with an interpreter learns the type once.
  thread_local bool registered = false;
  if (!registered) Tk_CreateImageType(&server_image_type), registered = true;
  interp.call({"image", "create", server_image_type.name, name_});
}

ServerImage::~ServerImage() {
  if (!impl_of(interp_).root_alive) return;  // the image went with Tk's main window
  try {
    interp_.call({"image", "delete", name_});
  } catch (const Error&) {
    // Tk is already gone, and the image with it.
  }
}

void ServerImage::resize(int width, int height) {
  Model& m = model_of(interp_, name_);
  if (width < 0 || height < 0) throw Error("an image cannot have a negative size");
  if (width != m.width || height != m.height || (m.pixmap == None && width > 0 && height > 0)) {
    free_pixmap(m);
    m.width = width, m.height = height;
    if (width > 0 && height > 0) {
      m.pixmap = XCreatePixmap(m.display, RootWindowOfScreen(Tk_Screen(m.tkwin)), static_cast<unsigned>(width),
                               static_cast<unsigned>(height), static_cast<unsigned>(Tk_Depth(m.tkwin)));
      if (m.gc == nullptr) {
        XGCValues values{};
        values.graphics_exposures = False;
        m.gc = XCreateGC(m.display, m.pixmap, GCGraphicsExposures, &values);
      }
    }
  }
  Tk_ImageChanged(m.model, 0, 0, width, height, width, height);
}

int ServerImage::width() const { return model_of(interp_, name_).width; }
int ServerImage::height() const { return model_of(interp_, name_).height; }

void ServerImage::put(const RgbaView& pixels, int x, int y) {
  Model& m = model_of(interp_, name_);
  if (pixels.width <= 0 || pixels.height <= 0) return;
  if (pixels.data == nullptr) throw Error("no pixels to put into \"" + name_ + "\"");
  if (x < 0 || y < 0 || x + pixels.width > m.width || y + pixels.height > m.height || m.pixmap == None)
    throw Error("pixels outside the image \"" + name_ + "\"");
  Visual* visual = Tk_Visual(m.tkwin);
  const int depth = Tk_Depth(m.tkwin);
  XImage* img = XCreateImage(m.display, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                             static_cast<unsigned>(pixels.width), static_cast<unsigned>(pixels.height), 32, 0);
  if (img == nullptr) throw Error("no memory for an image band");
  std::vector<char> data(static_cast<std::size_t>(img->bytes_per_line) * pixels.height);
  img->data = data.data();
  const Channel r = channel_of(visual->red_mask), g = channel_of(visual->green_mask),
                b = channel_of(visual->blue_mask);
  const bool direct = img->bits_per_pixel == 32 &&
                      img->byte_order == (std::endian::native == std::endian::little ? LSBFirst : MSBFirst);
  const int stride = pixels.stride > 0 ? pixels.stride : pixels.width * 4;
  // The common visual (8 bits a channel, red highest): each pixel is its bytes in another order.
  const bool rgb888 = direct && r.bits == 8 && g.bits == 8 && b.bits == 8 && r.shift == 16 && g.shift == 8 &&
                      b.shift == 0;
  for (int row = 0; rgb888 && row < pixels.height; ++row) {
    const std::uint8_t* s = pixels.data + static_cast<std::ptrdiff_t>(row) * stride;
    char* line = img->data + static_cast<std::ptrdiff_t>(row) * img->bytes_per_line;
    for (int col = 0; col < pixels.width; ++col, s += 4) {
      const std::uint32_t v = std::uint32_t{s[0]} << 16 | std::uint32_t{s[1]} << 8 | s[2];
      std::memcpy(line + static_cast<std::ptrdiff_t>(col) * 4, &v, 4);
    }
  }
  for (int row = 0; !rgb888 && row < pixels.height; ++row) {
    const std::uint8_t* s = pixels.data + static_cast<std::ptrdiff_t>(row) * stride;
    char* line = img->data + static_cast<std::ptrdiff_t>(row) * img->bytes_per_line;
    for (int col = 0; col < pixels.width; ++col, s += 4) {
      const unsigned long px = place(s[0], r) | place(s[1], g) | place(s[2], b);
      if (direct) {
        const auto v = static_cast<std::uint32_t>(px);
        std::memcpy(line + static_cast<std::ptrdiff_t>(col) * 4, &v, 4);
      } else {
        XPutPixel(img, col, row, px);
      }
    }
  }
  XPutImage(m.display, m.pixmap, m.gc, img, 0, 0, x, y, static_cast<unsigned>(pixels.width),
            static_cast<unsigned>(pixels.height));
  img->data = nullptr;  // ours: the vector frees it
  XDestroyImage(img);
  Tk_ImageChanged(m.model, x, y, pixels.width, pixels.height, m.width, m.height);
}

}  // namespace tk
