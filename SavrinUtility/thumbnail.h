#pragma once

#include <QImage>

#include "documentpage.h"

constexpr int kThumbnailWidth = 160;

// The small picture of a page shown in the page strip, made once per page
// from pixels already decoded: `width` pixels wide, its height after the
// page's aspect ratio; grey pages stay grey (a third of the memory).
QImage pageThumbnail(const savrin::DocumentPage& page, int width = kThumbnailWidth);
