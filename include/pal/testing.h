/// \file
/// MxPal::Testing, the test kit for hosts: a host's own tests run against a registry sandbox, the
/// virtual registry with scripted failures, a fake cloud machine, fixture fonts and a product
/// installation, without touching the settings, cloud configuration or fonts of whoever runs
/// them. A static library over this header; no test framework in its interface (failures are
/// results: false, a status, an empty path).
///
/// Every scoped object here changes process-wide state (predefined registry keys, environment
/// variables, private fonts): make and destroy them on one thread, while no other thread of the
/// test calls the library, and nest them (last made, first destroyed). Two processes may each
/// use the kit at the same time: everything made is named after the process.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "pal/fonts.h"
#include "pal/plugins.h"

namespace Tessmark::Meridox::PAL::Testing {

// ---------------------------------------------------------------------------------------------
// Registry sandbox

/// While it lives, HKEY_CURRENT_USER (and, when asked, HKEY_LOCAL_MACHINE) of this process stands
/// for a fresh empty key of its own (RegOverridePredefKey), and the library has started over
/// (Registry::forgetCachedContent) so that it reads the sandbox; at the end the previous hives
/// come back, the keys are removed and the library starts over again. Sandboxes left by runs that
/// crashed are removed when a new one starts. Other processes see the real hives: userKey() and
/// machineKey() name the sandbox's keys for them.
class RegistrySandbox {
public:
  explicit RegistrySandbox(bool redirectMachine = false);
  ~RegistrySandbox();
  RegistrySandbox(const RegistrySandbox&) = delete;
  RegistrySandbox& operator=(const RegistrySandbox&) = delete;

  /// Whether the hives are redirected (false when a key could not be made or overridden).
  bool ok() const { return ok_; }
  bool redirectsMachine() const { return machine_ != nullptr; }
  /// Below the real HKEY_CURRENT_USER: the keys that stand for the user and machine hives.
  const std::wstring& userKey() const { return userPath_; }
  const std::wstring& machineKey() const { return machinePath_; }
  /// Empties the redirected hives (another machine, the same person).
  void clear();

  /// Removes the sandboxes of processes that no longer run; returns how many went.
  static int removeStale();

private:
  void apply();
  bool ok_ = false;
  std::wstring basePath_, userPath_, machinePath_;
  HKEY user_ = nullptr, machine_ = nullptr;
  RegistrySandbox* previous_ = nullptr;
};

/// Value writers for the hives in force (a sandbox's when one lives), with the Win32 registry.
/// The key is created with its parents when missing; name null or "" is the default value.
/// Each returns the Win32 status.
LSTATUS createKey(HKEY root, const std::wstring& key);
LSTATUS deleteKey(HKEY root, const std::wstring& key);  ///< with everything below it
LSTATUS setString(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value);
LSTATUS setExpandString(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value);
LSTATUS setMultiString(HKEY root, const std::wstring& key, const wchar_t* name,
                       const std::vector<std::wstring>& values);
LSTATUS setDword(HKEY root, const std::wstring& key, const wchar_t* name, DWORD value);
LSTATUS setQword(HKEY root, const std::wstring& key, const wchar_t* name, std::uint64_t value);
LSTATUS setBinary(HKEY root, const std::wstring& key, const wchar_t* name, const std::vector<std::uint8_t>& bytes);
/// Exactly these bytes under this type, e.g. text without its terminator. The system adds a
/// terminator to REG_SZ data whose next unit in memory is NUL; so do not rely on a missing one
/// unless data is followed by something else.
LSTATUS setRaw(HKEY root, const std::wstring& key, const wchar_t* name, DWORD type, const void* data, DWORD size);

// ---------------------------------------------------------------------------------------------
// The virtual registry

/// The in-memory registry the library uses in a process started with "-isKestraDoc" (or
/// "/isKestraDoc") on its command line, which loads the module by this bare name. The package
/// installs it apart from bin/ (lib/mxpal-testing/); the host's test copies it beside the test
/// executable it starts, never beside a shipped program. Each process starts with empty hives,
/// seeded from the real registry by the environment variable of virtualRegistrySeed.
inline constexpr wchar_t kVirtualRegistryModule[] = L"MxWinRegistryRedirect.dll";

/// The calls of the virtual registry, by kind.
enum class VirtualCall {
  OpenKey = 1, GetValue, GetValueAlt, CreateKey, SetValue, QueryValue, QueryInfoKey, EnumValue, EnumKey,
  DeleteValue, DeleteKey, CloseKey, TerminateRegistry, GetRegistryFilePath, IsVirtual, DecodePath, EncodePath
};

/// Whether the kit's virtual registry is loaded in this process (false in a process without the
/// switch, or when another module of that name was found).
bool virtualRegistryLoaded();
/// Scripts a failure: the nth next call of the kind (1: the very next) answers status instead of
/// doing its work, and so do the times-1 calls after it. Replaces what was scripted for the kind.
/// False when the virtual registry is not loaded. Kinds that answer no status ignore it.
bool failVirtualCall(VirtualCall kind, LSTATUS status, unsigned nth = 1, unsigned times = 1);
/// Forgets every scripted failure.
void clearVirtualFailures();
/// How many calls of the kind were made in this process so far (-1 when not loaded).
long virtualCallCount(VirtualCall kind);
/// How many keys the virtual registry handed out that were not closed yet (-1 when not loaded).
long virtualOpenKeys();
/// The environment variable (name, value) that makes a process's virtual registry start with
/// copies of these keys of the real registry ("HKLM\..." or "HKCU\..."), values byte for byte.
/// Set it in the environment of the process to start.
std::pair<std::wstring, std::wstring> virtualRegistrySeed(const std::vector<std::wstring>& keys);

// ---------------------------------------------------------------------------------------------
// A fake cloud machine

/// While it lives: a registry sandbox (the clients' keys are its keys), and LocalAppData,
/// AppData, USERPROFILE, TEMP and TMP pointing into a fresh folder tree, removed at the end (the
/// variables come back). The builders write each client's configuration as the client does.
class CloudMachine {
public:
  explicit CloudMachine(bool redirectMachine = false);
  ~CloudMachine();
  CloudMachine(const CloudMachine&) = delete;
  CloudMachine& operator=(const CloudMachine&) = delete;

  bool ok() const;
  RegistrySandbox& registry() { return registry_; }
  /// The folder of the tree and its parts.
  const std::wstring& root() const { return root_; }
  std::wstring local() const { return root_ + L"\\Local"; }
  std::wstring roaming() const { return root_ + L"\\Roaming"; }
  std::wstring profile() const { return root_ + L"\\Profile"; }
  std::wstring temp() const { return root_ + L"\\Temp"; }
  /// Another machine of the same person: the variables point at <root>\<name>\..., made fresh, and
  /// the sandbox's hives are emptied. Returns the new root.
  const std::wstring& moveTo(const std::wstring& name);

  /// A folder (with its parents) and a file (with its folder) made; each returns its path.
  static std::wstring makeFolder(const std::wstring& path);
  static std::wstring makeFile(const std::wstring& path, const std::string& bytes = "x");

  /// OneDrive: an account key under HKCU\Software\Microsoft\OneDrive\Accounts.
  struct OneDriveAccount {
    std::wstring name = L"Personal";  ///< the sub-key: "Personal", "Business1", ...
    std::wstring userFolder;
    std::wstring email;
    std::optional<DWORD> business;  ///< the "Business" value; 1 for a business account
    std::wstring cid;
    std::wstring tenantId;  ///< "ConfiguredTenantId"
    std::vector<std::wstring> tenantFolders;  ///< each a Tenants\TenantN key naming one library
    std::vector<std::pair<std::wstring, std::wstring>> mountPoints;  ///< scope id, folder
  };
  bool addOneDrive(const OneDriveAccount& account);
  /// "A machine with a OneDrive business account at folder": one call.
  bool addOneDriveBusiness(const std::wstring& folder, const std::wstring& email,
                           const std::wstring& tenantId = L"tenant");
  bool addOneDrivePersonal(const std::wstring& folder, const std::wstring& email);

  /// Dropbox: the account file %LocalAppData%\Dropbox\info.json (or the roaming one).
  struct DropboxAccount {
    std::wstring path;
    std::string subscription = "Basic";  ///< "Basic", "Plus", ... or "Business"
    std::wstring rootPath;              ///< business accounts: the team root, when not empty
  };
  bool addDropbox(const std::vector<DropboxAccount>& accounts, bool roaming = false);

  /// Google Drive: %LocalAppData%\Google\Drive\sync_config.db (or user_default\sync_config.db).
  bool addGoogleDrive(const std::wstring& root, const std::wstring& email, bool userDefault = false);

  /// Box: the client's keys (preferences in HKCU; CustomBoxLocationpath in HKLM when the machine
  /// hive is redirected and machineWide, else in HKCU) ...
  bool addBoxKeys(const std::wstring& syncFolder, const std::wstring& login);
  bool addBoxLocation(const std::wstring& location, bool machineWide);
  /// ... or its files: %LocalAppData%\Box\Box\data\sync_root_folder.txt and sync.db with the
  /// login (legacy: %LocalAppData%\Box Sync\...).
  bool addBoxFiles(const std::wstring& root, const std::wstring& login, bool legacy = false);

  /// Veltrane: the connector's workspaces (HKCU\Software\Tessmark\Tessmark Drive "Workspaces").
  bool addVeltraneWorkspaces(const std::vector<std::wstring>& folders);

private:
  RegistrySandbox registry_;
  std::wstring base_, root_;
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};

/// A SQLite 3 database file of text columns, written without SQLite (each table's rows must fit
/// in one 4 KiB page). tables: name -> (columns, rows). False when it cannot be written.
struct DatabaseTable {
  std::string name;
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
};
bool writeDatabase(const std::wstring& path, const std::vector<DatabaseTable>& tables);
/// The same bytes, for a test of its own.
std::optional<std::vector<std::uint8_t>> databaseBytes(const std::vector<DatabaseTable>& tables);

// ---------------------------------------------------------------------------------------------
// Fixture fonts

/// The metrics of every fixture font, in font units of an em of kFontEm: each glyph a rectangle.
inline constexpr int kFontEm = 2048;
inline constexpr int kFontAscent = 1854;
inline constexpr int kFontDescent = 434;
struct FixtureGlyph {
  wchar_t character;
  int advance;
  int xMin, yMin, xMax, yMax;  ///< the ink box; all zero for a blank
};
/// "A" rises 1466, "x" advances 1024, "j" starts 3 units left of its origin, "y" goes 400 below
/// the baseline, " " is blank.
const std::vector<FixtureGlyph>& fixtureGlyphs();

/// The bytes of a TrueType font of that family with the fixture glyphs.
std::vector<std::uint8_t> fixtureFontBytes(const std::wstring& family, bool bold = false);

/// While it lives: a font file of that family, made in a temporary folder, added as a private
/// font of this process (FontUtils::addExternalFont), with the font catalogue and the metric
/// caches cleared before and after.
class FixtureFont {
public:
  explicit FixtureFont(const std::wstring& family, bool bold = false);
  ~FixtureFont();
  FixtureFont(const FixtureFont&) = delete;
  FixtureFont& operator=(const FixtureFont&) = delete;

  bool ok() const { return added_; }
  const std::wstring& family() const { return family_; }
  const std::wstring& path() const { return path_; }
  /// A catalogue record for the font at its design size (for FontUtils::getFontMetrics).
  FontUtils::FontInformation information() const;

private:
  std::wstring family_, folder_, path_;
  bool bold_ = false, added_ = false;
};

// ---------------------------------------------------------------------------------------------
// A product installation

/// A folder laid out as an installation of the product in one language, as
/// Settings::Roots::initializeByConvention reads it: identityver.ini (configurable), the
/// product's identity.ini (<language>\ for the base product "MRDX", else <product>\<language>\),
/// and the registry values under a release key of its own (the installed products and the
/// last-launched values under HKEY_CURRENT_USER; for a vertical product, the folder named after
/// it as its VerticalEnvPath, which is read from HKEY_LOCAL_MACHINE only, so that only a
/// vertical product needs the right to write there). The library reads the identity files
/// beside its own module, so a test copies the library and a host executable in (copyLibrary,
/// copyIn) and starts that host. Registry values go to the hives in force when it is made:
/// another process sees only the real hives, so make it outside a sandbox for a host it starts.
/// Everything goes with the object.
class ProductInstallation {
public:
  ProductInstallation(const std::wstring& product, const std::wstring& language);
  ~ProductInstallation();
  ProductInstallation(const ProductInstallation&) = delete;
  ProductInstallation& operator=(const ProductInstallation&) = delete;

  bool ok() const { return ok_; }
  /// With a trailing "\", as the library reports its module folder.
  std::wstring folder() const { return folder_ + L"\\"; }
  const std::wstring& identityIni() const { return identityIni_; }
  const std::wstring& versionKey() const { return versionKey_; }
  const std::wstring& globalRoot() const { return globalRoot_; }
  const std::wstring& productRoot() const { return productRoot_; }

  /// Copies MxPal.dll as loaded in this process, with FreeType and the C++ runtime beside it,
  /// into the folder.
  bool copyLibrary() const;
  /// Copies a file into the folder; returns its new path ("" on failure).
  std::wstring copyIn(const std::wstring& file) const;

private:
  bool ok_ = false;
  std::wstring folder_, identityIni_, keyBase_, versionKey_, globalRoot_, productRoot_;
};

// ---------------------------------------------------------------------------------------------
// A recording plug-in loader host

/// Answers every policy question of the loader as its fields say and records every call and
/// every numbered message with its arguments, typed as the message defines them.
class RecordingLoaderHost : public IPluginLoaderHost {
public:
  /// One argument of a message: text, narrow text (a symbol name), signed or unsigned number.
  using Argument = std::variant<std::wstring, std::string, int, unsigned>;
  struct Message {
    int id = 0;
    std::vector<Argument> arguments;
    /// "id arg arg ...", numbers in decimal.
    std::wstring text() const;
  };

  /// Answers.
  bool approve = true;
  bool acceptToolset = true;
  bool favoured = false;
  std::optional<int> statusToSet;  ///< written through checkBeforeLoad's status pointer
  int decision = 1;
  int kind = 0;
  const wchar_t* identity = L"RecordingHost";
  bool echo = false;  ///< also print each message's text on standard output

  /// What the loader did.
  std::vector<Message> messages;
  std::vector<std::string> calls;  ///< the names of the questions asked, in order
  int kindPassed = -1;
  const void* checkView = nullptr;
  void* checkAlreadyLoaded = nullptr;
  bool checkQmz = false;
  bool checkKind3 = false;
  std::wstring identityCopy;
  int refuseCode = 0, fatalCode = 0;

  /// The messages' texts, in order.
  std::vector<std::wstring> messageTexts() const;

  void reportMessage(int id, ...) override;
  bool approveLoad(const wchar_t* path) override;
  bool acceptToolsetMismatch(const wchar_t* path) override;
  void notifyLoading() override;
  bool checkBeforeLoad(const void* view, const wchar_t* path, void* alreadyLoaded, bool qmz, const wchar_t* copy,
                       bool kind3, bool flag, int* status, int refuse, int fatal) override;
  int decideLoad(const wchar_t* path, int moduleKind, const void* view, void* context) override;
  int hostKind() override;
  const wchar_t* hostIdentity() override;
};

}  // namespace Tessmark::Meridox::PAL::Testing
