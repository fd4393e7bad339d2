/// @file
/// The one header a user of the library needs: it includes every public header.
///
/// @mainpage mp4tag
/// mp4tag reads and writes the metadata item list (`moov/udta/meta/ilst`) of MP4, MOV and M4A files
/// without touching their media. Start with mp4tag::TMP4Tag: load a file, read and change its items,
/// save it. The items themselves are mp4tag::TMP4Atom objects with their mp4tag::TMP4AtomData entries.
/// Every file operation returns one of the codes of mp4tag::TMP4Result, which
/// mp4tag::LoadResultText and mp4tag::SaveResultText put into words.
#pragma once

#include "mp4tag/atom.h"
#include "mp4tag/atomname.h"
#include "mp4tag/encoding.h"
#include "mp4tag/stream.h"
#include "mp4tag/strconv.h"
#include "mp4tag/tag.h"
#include "mp4tag/version.h"
#include "mp4tag/wellknown.h"
