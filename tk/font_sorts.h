// Fontconfig's sorted font lists, worked out once per request, and ahead of the start where the last
// start's requests are known.
//
// Tk sorts every installed face against each font it opens (FcFontSort), and two fonts with one
// description (TkDefaultFont and TkTextFont, or a font opened again after its last user let it go)
// are each sorted on their own: a window's start sorted the same few requests a dozen times, each
// sort walking every face's score and character set. The answer depends only on the configuration
// and on the request, value for value and binding for binding, so the first answer is kept and later
// identical requests get a copy of it. A program also keeps the requests its first view made (a
// short text, font_requests_record) and, at its next start, has them sorted on a thread of its own
// while Tk starts (sort_ahead): the window's fonts then find their answers waiting.
//
// Threads: any; the kept answers are guarded by one lock, and fontconfig's own sorts run outside it.
// A request being sorted on one thread is waited for by another that asks for it, not sorted twice.
#pragma once

#include <fontconfig/fontconfig.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tk {

// What FcFontSort(config, pattern, trim, charset, result) answers, worked out by fontconfig on the
// first request of its kind for the configuration and copied from then on. The set (and *charset,
// when asked for) belong to the caller, as fontconfig's own would.
FcFontSet* sorted_fonts(FcConfig* config, FcPattern* pattern, FcBool trim, FcCharSet** charset,
                        FcResult* result);

// Two requests fontconfig would answer alike: the same objects in the same order, each with the
// same values and bindings (a weak family sorts differently from a strong one).
bool same_request(const FcPattern* a, const FcPattern* b);

// The first `most` requests kept for the current configuration, in the order they were first made,
// one a line; requests holding a value a line cannot carry are left out.
std::string font_requests_record(std::size_t most);

// Sorts the requests of `record` (as font_requests_record writes it) for the current configuration
// and keeps the answers. Lines it cannot read, beyond the first 64, or past 64 KiB are passed over.
void sort_ahead(std::string_view record);

// How many answers are kept, and letting them all go; for tests.
int kept_font_sorts();
void forget_font_sorts();

}  // namespace tk
