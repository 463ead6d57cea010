// The two generations of backups a write of a response file keeps.
#pragma once

#include <string>

namespace dcehost {
class FileWriter;
}

// Once the new file has taken the name (`written`, committed keeping the file the name
// held): the first backup becomes the second and the previous file the first. A step that
// fails is reported (message 1437) and everything done is undone, the name getting the
// previous file back: true when the backups rotated. At every step each file that was
// there before is still under some name.
bool RotateRspBackups(const std::string &path, dcehost::FileWriter &written);
