#include "desktop/yulstringtable.h"

#include "common/deployment.h"

namespace yul {

// Linux programs carry no string resources: the texts are those of the code.
YulStringTable YulStringTable::builtIn() { return withSupportEmail(Deployment::instance().supportEmail); }

} // namespace yul
