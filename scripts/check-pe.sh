#!/usr/bin/env bash
# Checks the Windows program file with x86_64-w64-mingw32-objdump (which reads PE32 and PE32+):
#   PE32 (optional-header magic 0x10b; 0x20b with --pe32plus for the 64-bit test build), the GUI
#   subsystem (2) at a version that Windows XP loads (5.1 at most for PE32, 5.2 for PE32+: XP x64);
#   the imports the program is written against (GetModuleHandleA, LoadLibraryA, GetProcAddress,
#   GetCurrentProcess, ShellExecuteA, MessageBoxA, DrawTextW, BitBlt), with IsWow64Process and
#   GetNativeSystemInfo not imported but looked up by name; no import from kernel32, user32, gdi32
#   or shell32 that Windows XP SP2 lacks (the list below); no DLL but Windows' own; the resources: the icon group MAINICON with its 48, 32, 24 and 16 pixel 32-bit images,
#   the form description as RCDATA "TFORM1" (byte for byte Unit1.dfm), a version resource, and
#   the manifest (asInvoker, Common Controls 6, Windows 7 to 11).
# Usage: scripts/check-pe.sh [--pe32plus] [program.exe]   (default build/windows/Project1.exe)
set -euo pipefail
cd "$(dirname "$0")/.."

magic_want=10b
if [ "${1:-}" = --pe32plus ]; then magic_want=20b; shift; fi
exe=${1:-build/windows/Project1.exe}
objdump=x86_64-w64-mingw32-objdump
[ -f "$exe" ] || { echo "no such file: $exe" >&2; exit 2; }

failures=0
ok() { printf '  ok    %s\n' "$*"; }
bad() { printf '  FAIL  %s\n' "$*"; failures=$((failures + 1)); }
check() { local what=$1; shift; if "$@"; then ok "$what"; else bad "$what"; fi; }

headers=$($objdump -p "$exe")
echo "Checking $exe"

magic=$(awk '$1 == "Magic" {print $2; exit}' <<<"$headers")
check "optional-header magic 0x$magic_want (got 0x${magic:-none})" [ "$magic" = "0$magic_want" ]
subsystem=$(awk '$1 == "Subsystem" {print $2; exit}' <<<"$headers")
check "subsystem 2, Windows GUI (got ${subsystem:-none})" [ "$((16#${subsystem:-0}))" = 2 ]
# Windows XP's loader refuses a program that asks for a newer subsystem (as 6.0, Vista).
sub_major=$(awk '$1 == "MajorSubsystemVersion" {print $2; exit}' <<<"$headers")
sub_minor=$(awk '$1 == "MinorSubsystemVersion" {print $2; exit}' <<<"$headers")
sub_max=1
[ "$magic_want" = 20b ] && sub_max=2
xp_loads() { [ -n "$sub_major" ] && [ -n "$sub_minor" ] && [ $((sub_major * 100 + sub_minor)) -le $((500 + sub_max)) ]; }
check "subsystem version at most 5.$sub_max, so that Windows XP loads it (got ${sub_major:-none}.${sub_minor:-none})" xp_loads

# Imports as "DLL function" lines, the DLL's name in lower case.
imports=$(awk '/DLL Name:/ {dll = tolower($3)} dll && /^\t[0-9a-f]+\t? +[0-9]+ +[A-Za-z_]/ {print dll, $NF}' <<<"$headers")
for want in kernel32.dll:GetModuleHandleA kernel32.dll:LoadLibraryA kernel32.dll:GetProcAddress \
            kernel32.dll:GetCurrentProcess shell32.dll:ShellExecuteA user32.dll:MessageBoxA \
            user32.dll:DrawTextW gdi32.dll:BitBlt; do
  check "imports ${want/:/ }" grep -qx "${want/:/ }" <<<"$imports"
done
for lookup in IsWow64Process GetNativeSystemInfo; do
  check "$lookup is not imported" bash -c "! grep -q ' $lookup\$' <<<\"\$0\"" "$imports"
  check "$lookup is named in the program, for GetProcAddress" grep -q -a "$lookup" "$exe"
done

# Functions of kernel32, user32, gdi32 and shell32 that Windows XP SP2 does not have (Vista and
# later unless said otherwise), as shell patterns. An import of any of them keeps the program
# from loading there at all. Not listed because XP SP2 has them: AddVectoredExceptionHandler
# (XP), EncodePointer and DecodePointer (XP SP2), SetDllDirectory (XP SP1), IsWow64Process (XP SP2).
newer_than_xp_sp2=(
  # kernel32: clocks, locks, condition variables, one-time initialisation
  kernel32.dll:GetTickCount64 kernel32.dll:GetSystemTimePreciseAsFileTime
  kernel32.dll:InitializeSRWLock 'kernel32.dll:AcquireSRWLock*' 'kernel32.dll:ReleaseSRWLock*'
  'kernel32.dll:TryAcquireSRWLock*'
  kernel32.dll:InitializeConditionVariable 'kernel32.dll:SleepConditionVariable*'
  kernel32.dll:WakeConditionVariable kernel32.dll:WakeAllConditionVariable
  'kernel32.dll:InitOnce*' kernel32.dll:InitializeCriticalSectionEx
  'kernel32.dll:CreateEventEx*' 'kernel32.dll:CreateMutexEx*' 'kernel32.dll:CreateSemaphoreEx*'
  'kernel32.dll:CreateWaitableTimerEx*'
  # fiber-local storage: Windows Server 2003 and Vista, no 32-bit XP
  kernel32.dll:FlsAlloc kernel32.dll:FlsFree kernel32.dll:FlsGetValue kernel32.dll:FlsSetValue
  # thread pool, processors, processes
  'kernel32.dll:CreateThreadpool*' 'kernel32.dll:CloseThreadpool*' 'kernel32.dll:SetThreadpool*'
  kernel32.dll:SubmitThreadpoolWork kernel32.dll:TrySubmitThreadpoolCallback 'kernel32.dll:WaitForThreadpool*'
  kernel32.dll:GetCurrentProcessorNumber kernel32.dll:QueryThreadCycleTime kernel32.dll:QueryProcessCycleTime
  kernel32.dll:GetLogicalProcessorInformation kernel32.dll:GetLogicalProcessorInformationEx  # XP SP3; Windows 7
  'kernel32.dll:QueryFullProcessImageName*' kernel32.dll:GetProductInfo kernel32.dll:GetErrorMode
  kernel32.dll:GetThreadErrorMode kernel32.dll:SetThreadErrorMode kernel32.dll:RaiseFailFastException
  kernel32.dll:AddDllDirectory kernel32.dll:RemoveDllDirectory kernel32.dll:SetDefaultDllDirectories
  'kernel32.dll:K32*'  # Windows 7's psapi functions in kernel32
  # files
  'kernel32.dll:CreateSymbolicLink*' 'kernel32.dll:GetFinalPathNameByHandle*'
  kernel32.dll:GetFileInformationByHandleEx kernel32.dll:SetFileInformationByHandle
  kernel32.dll:CancelIoEx kernel32.dll:CancelSynchronousIo kernel32.dll:GetQueuedCompletionStatusEx
  # locales by name
  kernel32.dll:GetLocaleInfoEx kernel32.dll:CompareStringEx kernel32.dll:LCMapStringEx
  kernel32.dll:GetUserDefaultLocaleName kernel32.dll:GetSystemDefaultLocaleName
  kernel32.dll:LocaleNameToLCID kernel32.dll:LCIDToLocaleName kernel32.dll:EnumSystemLocalesEx
  kernel32.dll:IsValidLocaleName kernel32.dll:GetDateFormatEx kernel32.dll:GetTimeFormatEx
  kernel32.dll:GetNumberFormatEx kernel32.dll:GetCurrencyFormatEx
  # user32
  user32.dll:SetProcessDPIAware user32.dll:IsProcessDPIAware user32.dll:SetProcessDpiAwarenessContext
  user32.dll:GetDpiForWindow user32.dll:GetDpiForSystem user32.dll:AdjustWindowRectExForDpi
  user32.dll:GetSystemMetricsForDpi user32.dll:SystemParametersInfoForDpi user32.dll:EnableNonClientDpiScaling
  user32.dll:LogicalToPhysicalPoint user32.dll:PhysicalToLogicalPoint
  user32.dll:ChangeWindowMessageFilter user32.dll:ChangeWindowMessageFilterEx
  user32.dll:AddClipboardFormatListener user32.dll:RemoveClipboardFormatListener
  user32.dll:GetUpdatedClipboardFormats 'user32.dll:ShutdownBlockReason*'
  user32.dll:RegisterPowerSettingNotification user32.dll:UnregisterPowerSettingNotification
  user32.dll:RegisterTouchWindow user32.dll:UnregisterTouchWindow user32.dll:GetTouchInputInfo
  user32.dll:CloseTouchInputHandle user32.dll:GetGestureInfo user32.dll:CloseGestureInfoHandle
  user32.dll:SetGestureConfig user32.dll:UpdateLayeredWindowIndirect user32.dll:CalculatePopupWindowPosition
  user32.dll:SetWindowDisplayAffinity user32.dll:GetWindowDisplayAffinity
  user32.dll:QueryDisplayConfig user32.dll:SetDisplayConfig user32.dll:GetDisplayConfigBufferSizes
  user32.dll:DisplayConfigGetDeviceInfo
  # gdi32: the display driver model of Vista
  'gdi32.dll:D3DKMT*'
  # shell32
  shell32.dll:SHGetKnownFolderPath shell32.dll:SHGetKnownFolderIDList shell32.dll:SHSetKnownFolderPath
  shell32.dll:SHCreateItemFromParsingName shell32.dll:SHCreateItemFromIDList shell32.dll:SHCreateItemWithParent
  shell32.dll:SHCreateItemInKnownFolder 'shell32.dll:SHCreateShellItemArray*' shell32.dll:SHGetIDListFromObject
  shell32.dll:SHGetNameFromIDList shell32.dll:SHGetStockIconInfo shell32.dll:SHGetPropertyStoreForWindow
  shell32.dll:SetCurrentProcessExplicitAppUserModelID shell32.dll:GetCurrentProcessExplicitAppUserModelID
  shell32.dll:SHOpenWithDialog shell32.dll:SHEvaluateSystemCommandTemplate shell32.dll:SHQueryUserNotificationState
  shell32.dll:SHAssocEnumHandlers shell32.dll:Shell_NotifyIconGetRect
)
too_new=0
while read -r dll fn; do
  [ -n "$fn" ] || continue
  for pattern in "${newer_than_xp_sp2[@]}"; do
    # shellcheck disable=SC2053  # the right side is a pattern
    if [ "${pattern%%:*}" = "$dll" ] && [[ $fn == ${pattern#*:} ]]; then
      bad "imports $dll $fn, which Windows XP SP2 lacks"
      too_new=$((too_new + 1))
      break
    fi
  done
done <<<"$imports"
[ "$too_new" = 0 ] && ok "no import that Windows XP SP2 lacks ($(grep -cE '^(kernel32|user32|gdi32|shell32)\.dll ' <<<"$imports") from kernel32, user32, gdi32 and shell32)"

# DLLs: only those every Windows has.
allowed=" kernel32.dll user32.dll gdi32.dll shell32.dll msvcrt.dll advapi32.dll comctl32.dll msimg32.dll uxtheme.dll ole32.dll "
for dll in $(awk '/DLL Name:/ {print tolower($3)}' <<<"$headers" | sort -u); do
  check "DLL $dll is one of Windows' own" grep -q " $dll " <<<"$allowed"
done

# The resource tree: "type name addr size" for each leaf (ids in hex, names as written).
tree=$(awk '
  /^[0-9a-f]+   Entry: / { type = $4; sub(/,$/, "", type) }
  /^[0-9a-f]+     Entry: / { if ($3 == "ID:") { name = $4; sub(/,$/, "", name) } else { name = $0; sub(/.*\]: /, "", name); sub(/, Value:.*/, "", name) } }
  /Leaf: Addr:/ { addr = $4; sub(/,/, "", addr); size = $6; sub(/,/, "", size); print type, name, addr, size }
' <<<"$(sed -n '/The .rsrc Resource Directory section/,$p' <<<"$headers")")
image_base=$(awk '$1 == "ImageBase" {print $2; exit}' <<<"$headers")

# The bytes of one resource, as hex without spaces.
resource_hex() {
  local addr=$1 size=$2 start stop
  start=$(printf '0x%x' $((16#$image_base + addr)))
  stop=$(printf '0x%x' $((16#$image_base + addr + size)))
  $objdump -s -j .rsrc --start-address="$start" --stop-address="$stop" "$exe" |
    awk '/^ [0-9a-f]+ / {for (i = 2; i <= 5 && i <= NF; i++) if ($i ~ /^[0-9a-f]+$/) printf "%s", $i}' | cut -c1-$((size * 2))
}

icons=$(awk '$1 == "0x000003"' <<<"$tree" | wc -l)
group=$(awk '$1 == "0x00000e" && $2 == "MAINICON" {print $3, $4}' <<<"$tree")
check "icon group MAINICON" [ -n "$group" ]
if [ -n "$group" ]; then
  read -r addr size <<<"$group"
  hex=$(resource_hex "$addr" "$size")
  count=$((16#${hex:10:2}${hex:8:2}))
  sizes=""
  for ((i = 0; i < count; i++)); do
    e=${hex:$((12 + 28 * i)):28}
    w=$((16#${e:0:2})); bits=$((16#${e:14:2}${e:12:2}))
    sizes+="${w}x${bits} "
  done
  check "MAINICON holds 48, 32, 24 and 16 pixels at 32 bits (got ${sizes% })" \
    [ "$(tr ' ' '\n' <<<"$sizes" | sort -n | tr '\n' ' ' | xargs)" = "16x32 24x32 32x32 48x32" ]
  check "four icon images (got $icons)" [ "$icons" = "$count" ]
fi

form=$(awk '$1 == "0x00000a" && $2 == "TFORM1" {print $3, $4}' <<<"$tree")
check "RCDATA TFORM1" [ -n "$form" ]
if [ -n "$form" ]; then
  read -r addr size <<<"$form"
  check "TFORM1 is Unit1.dfm byte for byte" [ "$(resource_hex "$addr" "$size")" = "$(od -An -v -tx1 Unit1.dfm | tr -d ' \n')" ]
fi

check "version resource" grep -q '^0x000010 ' <<<"$tree"

manifest=$(awk '$1 == "0x000018" {print $3, $4; exit}' <<<"$tree")
check "manifest" [ -n "$manifest" ]
if [ -n "$manifest" ]; then
  read -r addr size <<<"$manifest"
  text=$(printf '%b' "$(resource_hex "$addr" "$size" | sed 's/../\\x&/g')")
  check "manifest: requestedExecutionLevel asInvoker" grep -q 'level="asInvoker"' <<<"$text"
  check "manifest: Common Controls 6 dependency" grep -q 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' <<<"$text"
  for os in 35138b9a-5d96-4fbd-8e2d-a2440225f93a 4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 \
            1f676c76-80e1-4239-95bb-83d0f6d0da78 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
    check "manifest: supportedOS {$os}" grep -q "{$os}" <<<"$text"
  done
fi

if [ "$failures" -gt 0 ]; then
  echo "$exe: $failures check(s) failed" >&2
  exit 1
fi
echo "$exe: every check passed"
