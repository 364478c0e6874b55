#pragma once

// The kind of page a colour scan's content needs, so that a scan in colour
// can be stored page by page as colour, grey or black-and-white: colour
// where something on the page has colour (a logo, a photo, a stamp), grey
// where it has grey tones beyond the edges of text (a grey photo), and one
// bit per pixel for text and line art on plain paper, and for blank paper.

#include "documentpage.h"

namespace savrin {

PageKind contentKindOf(const DocumentPage& page);

// The page as a page of `kind`: grey by the colours' brightness; black and
// white cut halfway between the paper and the ink. A page is never given
// colour it does not have (a grey page asked to be colour stays grey).
DocumentPage pageAsKind(const DocumentPage& page, PageKind kind);

} // namespace savrin
