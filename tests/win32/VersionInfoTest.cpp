// SPDX-License-Identifier: MIT
// The version resource of each deployed DLL, read back as Windows Explorer
// and installers read it: the fixed block and the strings of its first
// translation.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

// The project's version, from the build (OSPM_TEST_VERSION_* ).
const wchar_t* const s_VersionText = L"" OSPM_TEST_VERSION_TEXT;
const DWORD s_VersionMS = MAKELONG(OSPM_TEST_VERSION_MINOR, OSPM_TEST_VERSION_MAJOR);
const DWORD s_VersionLS = MAKELONG(0, OSPM_TEST_VERSION_PATCH);

std::wstring BesideThisProgram(const wchar_t* file) {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1) + file;
}

class CVersionResource {
public:
    explicit CVersionResource(const std::wstring& path) {
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        if (size == 0) return;
        m_Data.resize(size);
        if (!GetFileVersionInfoW(path.c_str(), 0, size, m_Data.data())) m_Data.clear();
    }

    bool Present() const { return !m_Data.empty(); }

    const VS_FIXEDFILEINFO* Fixed() {
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(m_Data.data(), L"\\", &value, &length) ||
            length < sizeof(VS_FIXEDFILEINFO)) {
            return nullptr;
        }
        return static_cast<const VS_FIXEDFILEINFO*>(value);
    }

    // A string of the first translation the resource lists; "?" when absent.
    std::wstring Text(const wchar_t* name) {
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(m_Data.data(), L"\\VarFileInfo\\Translation", &value, &length) ||
            length < 2 * sizeof(WORD)) {
            return L"?";
        }
        const WORD* translation = static_cast<const WORD*>(value);
        wchar_t query[64];
        wsprintfW(query, L"\\StringFileInfo\\%04x%04x\\%s", translation[0], translation[1], name);
        if (!VerQueryValueW(m_Data.data(), query, &value, &length) || length == 0) return L"?";
        return std::wstring(static_cast<const wchar_t*>(value));
    }

private:
    std::vector<unsigned char> m_Data;
};

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

TEST(VersionResource, EveryDeployedDllCarriesTheProjectVersion) {
    for (const wchar_t* file : {L"OSPowerMgr.dll", L"Trace.dll", L"Common.dll"}) {
        SCOPED_TRACE(Narrow(file));
        CVersionResource resource(BesideThisProgram(file));
        ASSERT_TRUE(resource.Present()) << "no version resource";

        const VS_FIXEDFILEINFO* fixed = resource.Fixed();
        ASSERT_NE(fixed, nullptr);
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
        EXPECT_EQ(fixed->dwFileVersionMS, s_VersionMS);
        EXPECT_EQ(fixed->dwFileVersionLS, s_VersionLS);
        EXPECT_EQ(fixed->dwProductVersionMS, s_VersionMS);
        EXPECT_EQ(fixed->dwProductVersionLS, s_VersionLS);
        EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

        EXPECT_EQ(Narrow(resource.Text(L"FileVersion")), Narrow(s_VersionText));
        EXPECT_EQ(Narrow(resource.Text(L"ProductVersion")), Narrow(s_VersionText));
        EXPECT_EQ(Narrow(resource.Text(L"ProductName")), "OSPowerMgr");
        EXPECT_EQ(Narrow(resource.Text(L"OriginalFilename")), Narrow(file));
        EXPECT_NE(Narrow(resource.Text(L"FileDescription")), "?");
    }
}

TEST(VersionResource, EveryDeployedDllNamesItsLicense) {
    for (const wchar_t* file : {L"OSPowerMgr.dll", L"Trace.dll", L"Common.dll"}) {
        SCOPED_TRACE(Narrow(file));
        CVersionResource resource(BesideThisProgram(file));
        ASSERT_TRUE(resource.Present()) << "no version resource";
        EXPECT_NE(Narrow(resource.Text(L"LegalCopyright")).find("MIT License"), std::string::npos);
    }
}

}  // namespace
