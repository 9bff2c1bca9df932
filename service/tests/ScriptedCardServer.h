// SPDX-License-Identifier: GPL-3.0-or-later
// A card service scripted by the test, standing in for the session bus and PellorServer.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ComTransport.h"

class CScriptedCardServer : public platform::IComTransport {
public:
    struct CallRecord {
        std::string method;
        std::vector<platform::BusValue> in;
    };
    // Answers one method: fills out (the values after the HRESULT) and returns the HRESULT. Returning
    // RPC_E_DISCONNECTED with out left empty acts as a server that did not answer.
    using Handler = std::function<HRESULT(const std::vector<platform::BusValue>& in, std::vector<platform::BusValue>* out)>;

    CScriptedCardServer();
    ~CScriptedCardServer() override;

    // Connect fails with this HRESULT while it is set (REGDB_E_CLASSNOTREG: not registered).
    HRESULT connectResult = S_OK;
    int connectAttempts = 0;
    std::string lastBusName;
    std::vector<CallRecord> calls;
    std::map<std::string, Handler> handlers;
    // The channel of the last connection; expires once the proxy holding it has been released.
    std::weak_ptr<platform::IComChannel> lastChannel;

    int CountCalls(const std::string& method) const;

    HRESULT Connect(const std::string& busName, std::shared_ptr<platform::IComChannel>* channel) override;

private:
    platform::IComTransport* m_pPrevious;
};
