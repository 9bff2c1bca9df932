// SPDX-License-Identifier: GPL-3.0-or-later
// The scripted card service: records every call and answers from the test's handlers.
#include "ScriptedCardServer.h"

namespace {

// Keeps a plain pointer to the server, so the server must outlive each call made through a
// channel. The call log and the handlers live in the server, which lets several connections share
// one script.
class CScriptedChannel final : public platform::IComChannel {
public:
    explicit CScriptedChannel(CScriptedCardServer* server) : m_pServer(server) {}

    HRESULT Call(const char*, const char* method, const std::vector<platform::BusValue>& in, const char* outSignature,
                 std::vector<platform::BusValue>* out) override
    {
        out->clear();
        // Recorded before the handler lookup, so CountCalls also counts calls whose handler fails.
        m_pServer->calls.push_back({method, in});
        auto handler = m_pServer->handlers.find(method);
        if (handler == m_pServer->handlers.end()) {
            // Unscripted: succeed, and give back array arguments unchanged and a ready status.
            for (const auto& value : in)
                if (std::holds_alternative<platform::BusBytes>(value)) out->push_back(value);
            // The whole signature must be "y": one byte array sent with it comes back as that
            // array followed by the byte 1.
            if (std::string(outSignature) == "y") out->push_back(std::uint8_t{1});
            return S_OK;
        }
        return handler->second(in, out);
    }

private:
    CScriptedCardServer* m_pServer;
};

}  // namespace

CScriptedCardServer::CScriptedCardServer() : m_pPrevious(platform::SetComTransport(this)) {}

// Puts back the transport the constructor replaced, so nested servers must be destroyed in reverse
// order.
CScriptedCardServer::~CScriptedCardServer() { platform::SetComTransport(m_pPrevious); }

int CScriptedCardServer::CountCalls(const std::string& method) const
{
    int count = 0;
    for (const auto& call : calls) count += call.method == method;
    return count;
}

HRESULT CScriptedCardServer::Connect(const std::string& busName, std::shared_ptr<platform::IComChannel>* channel)
{
    // Counted before connectResult is tested, so refused attempts count too; these leave *channel
    // untouched.
    ++connectAttempts;
    lastBusName = busName;
    if (FAILED(connectResult)) return connectResult;
    auto made = std::make_shared<CScriptedChannel>(this);
    lastChannel = made;
    *channel = made;
    return S_OK;
}
