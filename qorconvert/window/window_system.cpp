#include "qorconvert/window/window_system.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <png.h>
#include <tk.h>

#include <csetjmp>
#include <cstdio>

#include <memory>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "raster/png_rgba.h"
#include "tk/tk.h"

namespace qorconvert {

namespace fs = std::filesystem;

void _apply_win_icon(tk::Interp& /*root*/, const std::optional<fs::path>& /*ico_path*/) {}

namespace {

// Writes the icon property of the main window in pieces of a few thousand numbers, as `pixels`
// hands them over: the same numbers Tk writes for `wm iconphoto`.
class IconWriter {
 public:
  explicit IconWriter(tk::Interp& root) {
    // The window the window manager sees: the one Tk wraps the main window in, its parent.
    Tk_Window main = Tk_MainWindow(root.raw());
    display_ = Tk_Display(main);
    Window top = 0, *children = nullptr;
    unsigned count = 0;
    if (!Tk_WindowId(main) || !XQueryTree(display_, Tk_WindowId(main), &top, &wrapper_, &children, &count))
      throw tk::Error("the main window stands in no window");
    if (children) XFree(children);
    property_ = Tk_InternAtom(main, "_NET_WM_ICON");
    piece_.reserve(kPiece);
  }
  void add(unsigned long number) {
    piece_.push_back(number);
    if (piece_.size() == kPiece) flush();
  }
  void add_pixel(unsigned r, unsigned g, unsigned b, unsigned a) {
    add(static_cast<unsigned long>(a) << 24 | static_cast<unsigned long>(r) << 16 |
        static_cast<unsigned long>(g) << 8 | b);
  }
  void flush() {
    XChangeProperty(display_, wrapper_, property_, XA_CARDINAL, 32, mode_,
                    reinterpret_cast<const unsigned char*>(piece_.data()), static_cast<int>(piece_.size()));
    mode_ = PropModeAppend;
    piece_.clear();
  }

 private:
  static constexpr std::size_t kPiece = 4096;
  Display* display_ = nullptr;
  Window wrapper_ = 0;
  Atom property_ = 0;
  int mode_ = PropModeReplace;
  std::vector<unsigned long> piece_;
};

void png_quiet(png_structp, png_const_charp) {}

// Writes the icon straight from the PNG file, a row at a time, so that the whole picture is never
// held (the window stands by then, and the memory it took is at its most). False, with nothing
// written, for a file this cannot read so (an interlaced one, for one).
bool write_icon_from_png(tk::Interp& root, const fs::path& png_file) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(png_file.c_str(), "rb"), &std::fclose);
  if (!file) return false;
  IconWriter writer(root);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, png_quiet);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // Declared before setjmp so that a longjmp from libpng leaves them in a defined state.
  std::vector<png_byte> row;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return false;
  }
  png_init_io(png, file.get());
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  if (w == 0 || h == 0 || w > 4096 || h > 4096 || png_get_interlace_type(png, info) != PNG_INTERLACE_NONE)
    png_error(png, "not read a row at a time");
  raster::png_rows_as_rgba8(png, info);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<size_t>(w) * 4) png_error(png, "layout");
  row.resize(static_cast<size_t>(w) * 4);
  writer.add(w);
  writer.add(h);
  for (png_uint_32 y = 0; y < h; ++y) {
    png_read_row(png, row.data(), nullptr);
    for (png_uint_32 x = 0; x < w; ++x)
      writer.add_pixel(row[x * 4], row[x * 4 + 1], row[x * 4 + 2], row[x * 4 + 3]);
  }
  writer.flush();
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// Writes the pixels of photo `img` as the icon property, for a file libpng cannot read a row at a
// time.
void write_icon_from_photo(tk::Interp& root, const std::string& img) {
  Tk_PhotoHandle photo = Tk_FindPhoto(root.raw(), img.c_str());
  if (!photo) throw tk::Error("no photo " + img);
  Tk_PhotoImageBlock block;
  Tk_PhotoGetImage(photo, &block);
  IconWriter writer(root);
  writer.add(static_cast<unsigned long>(block.width));
  writer.add(static_cast<unsigned long>(block.height));
  for (int y = 0; y < block.height; ++y) {
    const unsigned char* row = block.pixelPtr + static_cast<std::ptrdiff_t>(y) * block.pitch;
    for (int x = 0; x < block.width; ++x) {
      const unsigned char* p = row + static_cast<std::ptrdiff_t>(x) * block.pixelSize;
      writer.add_pixel(p[block.offset[0]], p[block.offset[1]], p[block.offset[2]],
                       block.offset[3] < block.pixelSize ? p[block.offset[3]] : 255);
    }
  }
  writer.flush();
}

// Makes a photo of the file `png`, runs `use` with its name and deletes it again.
template <class F>
void with_photo(tk::Interp& root, const fs::path& png, F use) {
  const std::string img = root.call({"image", "create", "photo", "-file", png.string()});
  try {
    use(img);
  } catch (...) {
    root.call({"image", "delete", img});
    throw;
  }
  root.call({"image", "delete", img});
}

}  // namespace

void _set_program_icon(tk::Interp& root, const fs::path& png,
                       const std::function<void(std::function<void()>)>& when_drawn) {
  // Tk makes the window the window manager sees when it first maps the main window; the icon is
  // written once that window stands (the window manager follows the property as it changes).
  auto mapped = std::make_shared<tk::BindingId>();
  *mapped = root.bind(
      ".", "<Map>",
      [&root, png, mapped, when_drawn](tk::Event& e) {
        if (e.widget != "." || *mapped == tk::BindingId{}) return;
        const tk::BindingId binding = std::exchange(*mapped, tk::BindingId{});
        std::function<void()> write = [&root, png] {
          if (!root.window_exists(".")) return;
          try {
            if (!write_icon_from_png(root, png))
              with_photo(root, png, [&](const std::string& img) { write_icon_from_photo(root, img); });
          } catch (const std::exception&) {
            // The window stands without its icon.
          }
        };
        if (when_drawn) {
          when_drawn(std::move(write));
        } else {
          write();
        }
        root.after_idle([&root, binding] { root.unbind(binding); });
      },
      tk::BindMode::add);
  // The first toplevel made hands Tk the icon for it and every one after it.
  auto hook = std::make_shared<std::string>();
  *hook = root.command([&root, png, hook](const std::vector<std::string>&) {
    try {
      root.call({"trace", "remove", "execution", "toplevel", "enter", *hook});
      with_photo(root, png, [&](const std::string& img) { root.call({"wm", "iconphoto", ".", "-default", img}); });
    } catch (const std::exception&) {
      // A window without the icon still opens.
    }
    // The command itself stays, idle, with the interpreter: windows opening and closing later see
    // the same set of commands throughout.
  });
  root.call({"trace", "add", "execution", "toplevel", "enter", *hook});
}

namespace {

// Whether a tkdnd package is known on the package path of `interp`; the failed request makes Tcl
// read the package indexes first. Loading it needs Tk and happens when the root window is made.
bool knows_tkdnd(Tcl_Interp* interp) {
  return Tcl_Eval(interp,
                  "catch {package require qorconvert-no-such-package}; llength [package versions tkdnd]") ==
             TCL_OK &&
         std::string_view(Tcl_GetStringResult(interp)) != "0";
}

// The answer, once asked: -1 while nobody has asked.
int dnd_answer = -1;

}  // namespace

bool DND_AVAILABLE() {
  if (dnd_answer < 0) {
    // Nobody has handed us an interpreter to ask: a bare one is made for the question.
    Tcl_Interp* interp = Tcl_CreateInterp();
    dnd_answer = Tcl_Init(interp) == TCL_OK && knows_tkdnd(interp) ? 1 : 0;
    Tcl_DeleteInterp(interp);
  }
  return dnd_answer == 1;
}

bool DND_AVAILABLE(tk::Interp& interp) {
  if (dnd_answer < 0) {
    // The request leaves the interpreter's result behind; it is set back as it was.
    Tcl_Interp* raw = interp.raw();
    Tcl_Obj* result = Tcl_GetObjResult(raw);
    Tcl_IncrRefCount(result);
    dnd_answer = knows_tkdnd(raw) ? 1 : 0;
    Tcl_SetObjResult(raw, result);
    Tcl_DecrRefCount(result);
  }
  return dnd_answer == 1;
}

}  // namespace qorconvert
