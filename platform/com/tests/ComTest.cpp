// SPDX-License-Identifier: GPL-3.0-or-later
// Byte SAFEARRAYs, class ids and bus names, apartments and CoCreateInstance over a stand-in transport.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform/Com.h"
#include "platform/ComTransport.h"
#include "platform/SafeArray.h"

namespace {

// Pins down the COM layer without a live bus. The array and class id tests call free functions
// directly, while the apartment tests share a fixture that puts a stub transport in place before
// each test and takes it out afterwards. Creation is followed from its argument checks, through
// the stub's Connect, which records the bus name and counts the attempt, to a registered factory
// that wraps the channel in a reference-counted proxy. The stub keeps only a weak pointer to that
// channel, so a test can see the moment the last proxy reference lets it go.
TEST(SafeArray, ByteVectorsLockWhileAccessedAndRefuseToDieLocked)
{
    // An element type the implementation does not take yields null, not an array with a guessed
    // element size.
    EXPECT_EQ(SafeArrayCreateVector(12 /* VT_VARIANT */, 0, 4), nullptr);
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 312);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->cDims, 1);
    EXPECT_EQ(array->cbElements, 1u);
    EXPECT_EQ(array->rgsabound[0].cElements, 312u);
    EXPECT_EQ(array->rgsabound[0].lLbound, 0);

    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
    auto* bytes = static_cast<unsigned char*>(data);
    // The first and last bytes are read before the memset, so they show that a new array starts
    // zeroed over its whole length.
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[311], 0);
    std::memset(bytes, 0xAB, 312);
    EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);  // still accessed: nothing freed
    EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
    // The access count is already back at zero, so an unmatched release is reported and must not
    // drive it negative.
    EXPECT_EQ(SafeArrayUnaccessData(array), E_UNEXPECTED);
    EXPECT_EQ(SafeArrayAccessData(array, nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
    EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(ClassIds, WrittenFormAndBusName)
{
    constexpr GUID id = {0x5E0C6A3B, 0x8D41, 0x4F27, {0x9B, 0x1E, 0x3C, 0x7A, 0x2D, 0x90, 0xF4, 0x68}};
    EXPECT_EQ(platform::GuidToString(id), "{5E0C6A3B-8D41-4F27-9B1E-3C7A2D90F468}");
    // The 32 hex digits follow a letter C because a D-Bus name element may not start with a digit,
    // and this id begins with 5.
    EXPECT_EQ(platform::BusNameOfClass(id), "org.miravel.Class.C5E0C6A3B8D414F279B1E3C7A2D90F468");
    // Each value adds its D-Bus type code in order: u for the uint32, ay for the bytes (even when
    // empty), s, y for the uint8 and i for the int32.
    EXPECT_EQ(platform::BusSignatureOf({std::uint32_t{1}, platform::BusBytes{}, std::string("x"), std::uint8_t{2},
                                        std::int32_t{-1}}),
              "uaysyi");

    // The way back, as a Windows server finds the class it serves from the name it was given.
    GUID back{};
    ASSERT_TRUE(platform::ClassOfBusName(platform::BusNameOfClass(id), &back));
    EXPECT_TRUE(back == id);
    // One defect per name: 31 digits instead of 32, a final G that is not hex, X in place of the
    // leading C, and a lowercase e.
    for (const char* other : {"org.miravel.Class.C5E0C6A3B8D414F279B1E3C7A2D90F46", "org.miravel.Class.C5E0C6A3B8D414F279B1E3C7A2D90F46G",
                              "org.miravel.Class.X5E0C6A3B8D414F279B1E3C7A2D90F468", "org.miravel.Class.C5e0C6A3B8D414F279B1E3C7A2D90F468"})
        EXPECT_FALSE(platform::ClassOfBusName(other, &back)) << other;
}

constexpr IID kTestIid = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};

// A proxy that only counts its references.
class CountingProxy final : public IUnknown {
public:
    explicit CountingProxy(std::shared_ptr<platform::IComChannel> channel) : m_channel(std::move(channel)) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        // The count is copied to a local because m_refs no longer exists once the object has
        // deleted itself.
        ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

private:
    // Private, so outside code cannot delete a proxy or put one on the stack; Release is the way
    // out.
    ~CountingProxy() = default;
    // Shared ownership ties the channel's life to the proxy's.
    std::shared_ptr<platform::IComChannel> m_channel;
    // Starts at one: the creator already owns a reference and passes it to the caller through ppv.
    ULONG m_refs = 1;
};

// The cast to IUnknown* comes before the pointer is stored as void*, so that a caller casting it
// back to IUnknown* gets the same address.
HRESULT MakeCountingProxy(const std::shared_ptr<platform::IComChannel>& channel, void** ppv)
{
    *ppv = static_cast<IUnknown*>(new CountingProxy(channel));
    return S_OK;
}

class NullChannel final : public platform::IComChannel {
public:
    HRESULT Call(const char*, const char*, const std::vector<platform::BusValue>&, const char*,
                 std::vector<platform::BusValue>*) override
    {
        return S_OK;
    }
};

class StubTransport final : public platform::IComTransport {
public:
    HRESULT result = S_OK;
    int connects = 0;
    int releases = 0;
    std::string busName;
    // Weak on purpose: a shared pointer here would keep the channel alive and hide whether the
    // proxy dropped it.
    std::weak_ptr<platform::IComChannel> channel;
    HRESULT Connect(const std::string& name, std::shared_ptr<platform::IComChannel>* out) override
    {
        // Counted before the result is looked at, so failed attempts show up too.
        ++connects;
        busName = name;
        if (FAILED(result)) return result;
        auto made = std::make_shared<NullChannel>();
        channel = made;
        *out = made;
        return S_OK;
    }
    void ReleaseThread() override { ++releases; }
};

// The transport is registered by address, so TearDown has to unregister it before the fixture, and
// the member with it, is destroyed.
class Apartment : public ::testing::Test {
protected:
    void SetUp() override { platform::SetComTransport(&transport); }
    void TearDown() override { platform::SetComTransport(nullptr); }
    StubTransport transport;
};

TEST_F(Apartment, InitialisationIsCountedPerThread)
{
    EXPECT_EQ(CoInitialize(reinterpret_cast<LPVOID>(1)), E_INVALIDARG);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    // S_FALSE is still a success that counts, so it needs its own CoUninitialize.
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    HRESULT other = E_FAIL;
    // The join makes the thread's writes to other and to the release counter visible before they
    // are checked.
    std::thread([&] {
        other = CoInitialize(nullptr);
        CoUninitialize();
    }).join();
    EXPECT_EQ(other, S_OK);  // another thread is its own apartment
    EXPECT_EQ(transport.releases, 1);
    CoUninitialize();
    EXPECT_EQ(transport.releases, 1);  // not the last one yet
    CoUninitialize();
    EXPECT_EQ(transport.releases, 2);
    CoUninitialize();  // unmatched: ignored
    EXPECT_EQ(transport.releases, 2);
}

TEST_F(Apartment, CreationErrorsAndTheProxyItMakes)
{
    platform::RegisterComProxy(kTestIid, &MakeCountingProxy);
    constexpr CLSID clsid = {0xABCDEF01, 0x1234, 0x5678, {9, 8, 7, 6, 5, 4, 3, 2}};
    // A non-null start value proves that the failing call itself cleared the pointer.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, kTestIid, &object), CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, kTestIid, nullptr), E_POINTER);
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, kTestIid, &object), REGDB_E_CLASSNOTREG);
    CountingProxy* outer = nullptr;
    // Only the outer pointer being non-null matters here; there is no real object behind it.
    EXPECT_EQ(CoCreateInstance(clsid, reinterpret_cast<IUnknown*>(&outer), CLSCTX_LOCAL_SERVER, kTestIid, &object),
              CLASS_E_NOAGGREGATION);
    // All the refusals so far came before any attempt to connect.
    EXPECT_EQ(transport.connects, 0);

    transport.result = REGDB_E_CLASSNOTREG;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, kTestIid, &object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(transport.busName, platform::BusNameOfClass(clsid));
    transport.result = S_OK;
    constexpr IID unknownIid = {0x99, 0, 0, {0}};
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, unknownIid, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);

    // The in-process flag alone was refused above; together with the local server flag the call
    // goes through.
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, kTestIid, &object), S_OK);
    auto* proxy = static_cast<IUnknown*>(object);
    EXPECT_FALSE(transport.channel.expired());
    EXPECT_EQ(proxy->AddRef(), 2u);
    EXPECT_EQ(proxy->Release(), 1u);
    EXPECT_EQ(proxy->Release(), 0u);
    EXPECT_TRUE(transport.channel.expired());  // the last reference took the connection with it
    CoUninitialize();
}

}  // namespace
