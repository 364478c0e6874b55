#pragma once

// Temporary files of documents whose writer was killed (SIGKILL, a crash, a
// power cut): "." + name + ".XXXXXX.part" beside the final name. A writer
// holds a lock on its temporary file while it writes, so a file nobody
// holds is abandoned.

#include <QString>

namespace savrin {

// Removes the abandoned document temporaries in `folder` (not its
// subfolders); returns how many. Files still being written stay.
int removeAbandonedTemporaries(const QString& folder);

} // namespace savrin
