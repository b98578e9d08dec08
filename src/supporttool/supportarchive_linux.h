#pragma once

#include <boost/filesystem/path.hpp>

namespace yul {

// A fresh folder only this user can enter, made under $TMPDIR (default /tmp);
// empty when it cannot be made. The caller removes it with removeFolderTree.
boost::filesystem::path makePrivateTempFolder();

} // namespace yul
