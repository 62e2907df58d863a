// The text of each key typed, put into Tcl's form before any of Tk's handlers sees it.
//
// Tk looks up what a key press types (a binding's %A) with Xutf8LookupString, or with XLookupString
// while input methods are off, and gives Tcl the UTF-8 it gets as it comes. Tcl 8.6 keeps a character
// beyond U+FFFF as two surrogates (see tk.h); a four-byte sequence in its strings is read past its
// end by some of its string commands. Tk's own scripts run those on a key's text: with a menu posted
// (the file type of a file dialog) the menu lower-cases each key to find an entry that it underlines,
// and typing an emoji ended the program with SIGSEGV in Tcl_UtfToLower; an entry that took such a key
// kept the four-byte form for whatever script reads it later. Such keys come from a keyboard layout
// or a tool that types a character without a key of its own (xdotool), from an input method's
// emoji picker, and from libX11's own compose sequences ("<Multi_key> p o o").
//
// Paste has no such fault: Tk reads the selection through Tcl's UTF-8 decoder, which gives the
// surrogates. A key's text is made the same: an emoji typed into an entry is kept, shown and given
// back whole as a pasted one is, and a NUL, or a byte that starts no character, takes Tcl's own form.
//
// Where: a generic handler sees each X event of its thread before Tk dispatches it to a window, so
// before every binding of every widget, class, toplevel and "all", whatever window has the focus.
// Tk caches a key's looked-up text in its own record of the event (TkKeyEvent over the XEvent,
// freed with the event), and looks it up only once: as it queues a key press for a focus window that
// has an input context (so before the input method's next key), or else the first time a binding
// asks. Here a cached text is rewritten in place; an event with none yet is left to Tk's own lookup
// unless its keysym is a character beyond U+FFFF, whose text is then given now in Tcl's form. Compose
// sequences, dead keys and input methods work as they did: the input method has filtered the event
// before it is queued, and its result is what is rewritten.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

#include "tk/internal.h"

// Tk's record of a key event (TkKeyEvent), from the headers Tk installs for its own extensions.
#include "tkInt.h"

namespace tk {

namespace {

// Keysyms 0x1000100 to 0x110FFFF stand for Unicode characters (their number less 0x1000000).
constexpr KeySym kFirstPlaneOneKeysym = 0x1010000, kLastUnicodeKeysym = 0x110FFFF;

std::string utf8_of(unsigned cp) {
  std::string out;
  out += static_cast<char>(0xF0 | (cp >> 18));
  out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (cp & 0x3F));
  return out;
}

void cache_text(TkKeyEvent* key, const std::string& text) {
  if (key->charValuePtr != nullptr) ckfree(key->charValuePtr);
  key->charValuePtr = static_cast<char*>(ckalloc(static_cast<unsigned>(text.size() + 1)));
  text.copy(key->charValuePtr, text.size());
  key->charValuePtr[text.size()] = '\0';
  key->charValueLen = static_cast<int>(text.size());
}

int put_key_text_in_tcl_form(ClientData, XEvent* event) {
  if (event->type != KeyPress) return 0;  // Tk gives a key release no text
  auto* key = reinterpret_cast<TkKeyEvent*>(event);
  if (key->charValuePtr != nullptr) {
    const std::string_view text(key->charValuePtr, static_cast<std::size_t>(key->charValueLen));
    if (std::optional<std::string> form = tcl_form(text, FormOf::key)) cache_text(key, *form);
    return 0;
  }
  // The keysym as both of Tk's lookups find it (shift, lock and group applied); no compose state
  // is read or changed.
  XKeyEvent copy = event->xkey;
  KeySym keysym = NoSymbol;
  char none[1];
  XLookupString(&copy, none, 0, &keysym, nullptr);
  if (keysym >= kFirstPlaneOneKeysym && keysym <= kLastUnicodeKeysym)
    cache_text(key, *tcl_form(utf8_of(static_cast<unsigned>(keysym - 0x1000000)), FormOf::key));
  return 0;
}

}  // namespace

void watch_key_texts(const void* owner) {
  Tk_CreateGenericHandler(put_key_text_in_tcl_form, const_cast<void*>(owner));
}

void unwatch_key_texts(const void* owner) {
  Tk_DeleteGenericHandler(put_key_text_in_tcl_form, const_cast<void*>(owner));
}

}  // namespace tk
