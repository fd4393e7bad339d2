// Tables of the well-known items whose payloads carry a coded meaning.
#pragma once
