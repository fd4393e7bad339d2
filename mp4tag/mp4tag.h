// mp4tag: reads and writes the metadata item list of MP4/QuickTime files.
// The one header a user of the library needs.
#pragma once

#include "mp4tag/atom.h"
#include "mp4tag/atomname.h"
#include "mp4tag/boxheader.h"
#include "mp4tag/chunkoffsets.h"
#include "mp4tag/encoding.h"
#include "mp4tag/stream.h"
#include "mp4tag/strconv.h"
#include "mp4tag/tag.h"
#include "mp4tag/wellknown.h"
