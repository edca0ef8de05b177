// The program file's resources: version block, icon group 32512 and the application manifest.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/win32/icon_resource.h"

namespace tivenza::config {
namespace {

// Icon group id read both as raw directory bytes and through the loader in the tests below.
constexpr int kProgramIcon = 32512;

// The icon group resource's directory, as the resource compiler writes it.
#pragma pack(push, 2)
struct GroupIconEntry {
  BYTE width, height, colors, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
// The 6-byte header, then count entries laid out one after another in the resource bytes. Entries
// past the first are reached by indexing past entries[0].
struct GroupIconDirectory {
  WORD reserved, type, count;
  GroupIconEntry entries[1];
};
#pragma pack(pop)

// Copies a resource of the running module into a vector. An absent resource gives an empty vector,
// which the callers' size assertions or find then reject.
std::vector<uint8_t> resource_bytes(LPCWSTR name, LPCWSTR type) {
  HRSRC found = FindResourceW(nullptr, name, type);
  if (!found)
    return {};
  HGLOBAL loaded = LoadResource(nullptr, found);
  auto* data = static_cast<const uint8_t*>(LockResource(loaded));
  return std::vector<uint8_t>(data, data + SizeofResource(nullptr, found));
}

// Path of the running test executable, whose version block is read from disk. The buffer allows
// paths longer than MAX_PATH, and n counts the characters written without the terminator.
std::wstring program_file() {
  wchar_t path[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  return std::wstring(path, n);
}

// The resource must be exactly the header plus 14 bytes per entry, so six entries give 6 + 84 = 90
// bytes. Sides are collected in directory order, so the final comparison checks the order as well
// as the sizes.
TEST(IconResource, GroupHoldsSixSquareSizesAt32BitsPerPixel) {
  auto bytes = resource_bytes(MAKEINTRESOURCEW(kProgramIcon), RT_GROUP_ICON);
  ASSERT_GE(bytes.size(), sizeof(GroupIconDirectory));
  const auto* directory = reinterpret_cast<const GroupIconDirectory*>(bytes.data());
  ASSERT_EQ(directory->type, 1);
  ASSERT_EQ(bytes.size(), 6 + size_t{directory->count} * sizeof(GroupIconEntry));
  std::vector<int> sides;
  for (WORD i = 0; i < directory->count; ++i) {
    const GroupIconEntry& entry = directory->entries[i];
    // Width is a BYTE and cannot hold 256.
    const int side = entry.width ? entry.width : 256;  // 0 stands for 256
    EXPECT_EQ(entry.width, entry.height);
    EXPECT_EQ(entry.bit_count, 32) << side;
    sides.push_back(side);
  }
  EXPECT_EQ(sides, (std::vector<int>{16, 24, 32, 48, 64, 256}));
}

// Each axis is checked separately against the system large-icon size, mapped through
// icon_load_side.
TEST(IconResource, LoadsAtTheSystemLargeIconSize) {
  auto [width, height] = host::system_large_icon_size();
  const uint32_t want = host::icon_load_side(width);
  auto icon = host::win32::load_icon_resource(nullptr, kProgramIcon);
  ASSERT_TRUE(icon) << icon.error();
  EXPECT_EQ(icon->width, want);
  EXPECT_EQ(icon->height, host::icon_load_side(height));
  // The mark is drawn on a transparent square: both kinds of pixel are there.
  bool opaque = false, clear = false;
  // Starting at 3 and stepping by 4 visits only the alpha byte of each RGBA pixel.
  for (size_t i = 3; i < icon->rgba.size(); i += 4) {
    opaque |= icon->rgba[i] == 255;
    clear |= icon->rgba[i] == 0;
  }
  EXPECT_TRUE(opaque);
  EXPECT_TRUE(clear);
}

// Zero or negative in either argument falls back to a 32-pixel image, while an explicit 256 still
// yields the largest image.
TEST(IconResource, SidesOfZeroOrLessMean32) {
  for (auto [w, h] : {std::pair{0, 0}, std::pair{-1, 32}, std::pair{32, -5}}) {
    auto icon = host::win32::load_icon_resource(nullptr, kProgramIcon, w, h);
    ASSERT_TRUE(icon) << icon.error();
    EXPECT_EQ(icon->width, 32u) << w << "x" << h;
    EXPECT_EQ(icon->height, 32u) << w << "x" << h;
  }
  auto large = host::win32::load_icon_resource(nullptr, kProgramIcon, 256, 256);
  ASSERT_TRUE(large) << large.error();
  EXPECT_EQ(large->width, 256u);
}

// Reads the version block through the file version API from the executable on disk, not from a
// loaded resource.
TEST(VersionResource, NamesTheProductAndVersion) {
  const std::wstring file = program_file();
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<uint8_t> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(file.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // The MS word holds major in its high 16 bits and minor in its low 16. The LS word holds patch,
  // then build, so 0.4.6 gives 0x00000004 and 0x00060000.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000004u);  // 0.4
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00060000u);  // .6.0
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000004u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00060000u);

  const std::pair<const wchar_t*, const wchar_t*> strings[] = {
      {L"ProductName", L"Tivenza Desktop"}, {L"FileDescription", L"Tivenza Desktop"},
      {L"CompanyName", L"Tivenza"},         {L"FileVersion", L"0.4.6"},
      {L"ProductVersion", L"0.4.6"},
  };
  for (auto [name, expected] : strings) {
    // Every string is looked up in one fixed string table block. A missing key fails the
    // assertion, which reports the key's length.
    std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    wchar_t* value = nullptr;
    ASSERT_TRUE(
        VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &length))
        << static_cast<int>(key.size());
    EXPECT_EQ(std::wstring(value), expected);
  }
}

TEST(ManifestResource, AsksForCommonControlsVersion6) {
  // The manifest is resource id 1 of the manifest type. When it is absent, the empty string fails
  // the find.
  auto bytes = resource_bytes(MAKEINTRESOURCEW(1), RT_MANIFEST);
  std::string manifest(bytes.begin(), bytes.end());
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
            std::string::npos)
      << manifest;
  // The loader honoured it: the process's activation context sends comctl32.dll to the
  // version 6 assembly.
  ACTCTX_SECTION_KEYED_DATA data{};
  // The call checks cbSize, so it is set to the structure's size before the lookup in the
  // process's active activation context.
  data.cbSize = sizeof data;
  EXPECT_TRUE(FindActCtxSectionStringW(0, nullptr, ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION,
                                       L"comctl32.dll", &data))
      << GetLastError();
}

}  // namespace
}  // namespace tivenza::config
