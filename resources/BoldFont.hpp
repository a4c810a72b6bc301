// The bold face the editor registers as "gruba": DejaVu Sans Bold, compiled in from the installed
// font file of the Debian package fonts-dejavu-core when the editor is built (never kept in the
// repository). Read-only data; any thread.
#pragma once

namespace wenola::resources {

extern const unsigned char dejaVuSansBold[];
extern const unsigned int dejaVuSansBold_size;

} // namespace wenola::resources
