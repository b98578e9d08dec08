#!/usr/bin/env bash
# Builds the Windows installer TandrelDocumentEditor-<version>-x64.msi with wixl
# (Debian's msitools) from packaging/windows/TandrelDocumentEditor.wxs and the
# programs of the Windows build in ./build-win (or $WIN_BUILD_DIR), checks its
# tables with msiinfo, and prints its path on the last line.
#
#   bash scripts/package-windows.sh                  # configure and build the programs, then the MSI
#   bash scripts/package-windows.sh --no-build       # the programs are built already
#   bash scripts/package-windows.sh --out DIR        # the MSI goes to DIR (default: the build dir)
#   bash scripts/package-windows.sh --version X.Y.Z  # another product version than the project's
#   bash scripts/package-windows.sh --check FILE.msi # only check the tables of an MSI
#
# The build's TANDREL_RELAY_HOST_NAME becomes the relay's certificate name; the
# project's version is the product's.
set -euo pipefail
cd "$(dirname "$0")/.."
WIN_BUILD_DIR=${WIN_BUILD_DIR:-build-win}
PROGRAMS=(apps/client/TandrelDocumentEditorClient.exe apps/service/TandrelDocumentEditorService.exe
          apps/supporttool/TandrelDocumentEditorSupportTool.exe
          apps/installhelper/TandrelDocumentEditorInstallHelper.exe)

log() { printf '[package-windows] %s\n' "$*" >&2; }
die() { log "$*"; exit 1; }

install_tools() {
  local missing=()
  command -v wixl >/dev/null || missing+=(wixl)
  command -v msiinfo >/dev/null || missing+=(msitools)
  ((${#missing[@]})) || return 0
  [[ $(id -u) == 0 ]] || die "missing packages (install them as root): ${missing[*]}"
  log "installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}

# The rows of one table, tab-separated, without its three header lines.
table() { msiinfo export "$1" "$2" | tail -n +4 | tr -d '\r'; }

# Fails with the reason when the MSI lacks what the product needs.
check_msi() {
  local msi=$1 problems=0
  expect() { # <description> <table> <extended regex over its rows>
    if ! table "$msi" "$2" | grep -Eq "$3"; then
      log "MSI check failed: $1"
      problems=$((problems + 1))
    fi
  }
  msiinfo suminfo "$msi" | grep -Eq '^Template: x64;1033' || { log "MSI check failed: not a 64-bit package"; problems=$((problems + 1)); }
  local file
  for file in TandrelDocumentEditorClient TandrelDocumentEditorService TandrelDocumentEditorSupportTool \
              TandrelDocumentEditorInstallHelper; do
    expect "$file.exe is installed" File $'\t'"$file\\.exe"$'\t'
  done
  # 64-bit components (attribute 256), so the values land in the registry's 64-bit view.
  expect "the components are 64-bit" Component $'^Agent\t[^\t]*\tINSTALLDIR\t256\t'
  local key='SOFTWARE\\Tandrel\\TandrelDocumentEditor\\TandrelDocumentEditorClient\\?'
  for value in Version Path Uninstall; do
    expect "HKLM $value of the installation" Registry $'\t2\t'"$key"$'\t'"$value"$'\t'
  done
  expect "the agent at every user's logon" Registry \
    $'\t2\tSOFTWARE\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run\tTandrelDocumentEditorClient\t"\\[#ClientExe\\]"\t'
  for value in RelayCertificateChainFile RelayPrivateKeyFile RelayPassPhraseFile RelayCaFile; do
    expect "the relay's $value" Registry $'\t2\tSOFTWARE\\\\Tandrel\\\\TandrelDocumentEditor\\\\Deployment\\\\?\t'"$value"$'\t\\[IDENTITYDIR\\]'
  done
  # Own process (16), started with the system (2), normal error control (1), LocalSystem.
  expect "the relay as an automatic service" ServiceInstall \
    $'^[^\t]*\tTandrelDocumentEditorService\tTandrel Document Editor Service\t16\t2\t1\t\t\t\t\t\tRelay\t'
  # Started at install, stopped at install and removal, deleted at removal: 1+2+32+128.
  expect "the relay started, stopped and deleted by the installer" ServiceControl \
    $'^[^\t]*\tTandrelDocumentEditorService\t163\t'
  expect "the support tool in the Start menu" Shortcut $'^[^\t]*\tMenuFolder\t[^\t]*\t[^\t]*\t\\[#SupportToolExe\\]\t'
  # Deferred (1024) without impersonation (2048), an installed program (18); removal's result ignored (64).
  expect "the identity made by the helper as LocalSystem" CustomAction \
    $'^MakeRelayIdentity\t3090\tInstallHelperExe\tmake-identity --renew-if-expiring 60 '
  expect "the identity removed by the helper as LocalSystem" CustomAction \
    $'^RemoveRelayIdentity\t3154\tInstallHelperExe\tremove-identity '
  expect "the upgrade of older versions" Upgrade '^\{2D7DC668-21B3-4BED-9AB8-AF62D828FB2F\}'
  # Deferred actions run between InstallInitialize and InstallFinalize: the identity
  # after the files and before the relay starts, its removal after the relay stopped.
  local order
  order=$(table "$msi" InstallExecuteSequence | sort -t $'\t' -k3,3n | cut -f1 | tr '\n' ' ')
  [[ $order == *"InstallInitialize "*"StopServices RemoveRelayIdentity "*"RemoveFiles "*"InstallFiles "*"WriteRegistryValues "*"MakeRelayIdentity StartServices "*"InstallFinalize"* ]] ||
    { log "MSI check failed: the sequence is $order"; problems=$((problems + 1)); }
  table "$msi" InstallExecuteSequence | grep -Eq $'^RemoveRelayIdentity\tREMOVE~="ALL" AND NOT UPGRADINGPRODUCTCODE\t' ||
    { log "MSI check failed: the identity would go with an upgrade"; problems=$((problems + 1)); }
  ((problems == 0))
}

main() {
  local build=yes out="" check="" version=""
  while (($#)); do
    case $1 in
      --no-build) build=no; shift ;;
      --out) [[ -n ${2:-} ]] || die "--out needs a folder"; out=$2; shift 2 ;;
      --version) [[ -n ${2:-} ]] || die "--version needs a version"; version=$2; shift 2 ;;
      --check) [[ -n ${2:-} ]] || die "--check needs an MSI"; check=$2; shift 2 ;;
      *) die "unknown argument: $1" ;;
    esac
  done
  install_tools
  if [[ -n $check ]]; then
    check_msi "$check" || die "$check is not as it should be"
    log "$check: tables as expected"
    return
  fi
  if [[ $build == yes ]]; then
    [[ -f $WIN_BUILD_DIR/CMakeCache.txt ]] || bash scripts/build-win.sh >/dev/null
    cmake --build "$WIN_BUILD_DIR" -j"$(nproc)" --target TandrelDocumentEditorClient TandrelDocumentEditorService \
      TandrelDocumentEditorSupportTool TandrelDocumentEditorInstallHelper >/dev/null
  fi
  local cache=$WIN_BUILD_DIR/CMakeCache.txt
  [[ -f $cache ]] || die "no Windows build in $WIN_BUILD_DIR"
  local host
  [[ -n $version ]] || version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$cache")
  host=$(sed -n 's/^TANDREL_RELAY_HOST_NAME:[A-Z]*=//p' "$cache")
  [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || die "no product version in $cache"
  [[ $host =~ ^[A-Za-z0-9.-]+$ ]] || die "no relay host name in $cache"

  # wixl takes the programs from the folder it runs in.
  STAGE=$(mktemp -d)
  trap 'rm -rf "$STAGE"' EXIT
  local program
  for program in "${PROGRAMS[@]}"; do
    [[ -f $WIN_BUILD_DIR/$program ]] || die "$WIN_BUILD_DIR/$program is not built"
    cp "$WIN_BUILD_DIR/$program" "$STAGE/"
  done
  out=$(realpath -m "${out:-$WIN_BUILD_DIR}")
  mkdir -p "$out"
  local msi=$out/TandrelDocumentEditor-$version-x64.msi wxs
  wxs=$(realpath packaging/windows/TandrelDocumentEditor.wxs)
  rm -f "$msi"
  (cd "$STAGE" && wixl -a x64 -D Version="$version" -D RelayHostName="$host" -o "$msi" "$wxs")
  check_msi "$msi" || die "$msi is not as it should be"
  echo "$msi"
}

main "$@"
