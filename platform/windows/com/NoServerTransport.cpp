// SPDX-License-Identifier: GPL-3.0-or-later
// The transport under CoCreateInstance in the Windows build until the card-reader service runs as
// a COM local server there: no server class is registered, as COM itself answers for a class that
// nobody registered. Programs that need no service (formatting an image file) are unaffected.
#include "platform/ComTransport.h"

namespace platform {
namespace {

class NoServerTransport final : public IComTransport {
public:
    HRESULT Connect(const std::string&, std::shared_ptr<IComChannel>* channel) override
    {
        if (channel) channel->reset();
        return REGDB_E_CLASSNOTREG;
    }
};

}  // namespace

IComTransport& SessionBusTransport()
{
    static NoServerTransport transport;
    return transport;
}

}  // namespace platform
