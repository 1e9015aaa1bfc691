; Per-user installer of the TALVORO desktop shell: no administrator rights, into
; the user's local programs folder; registers talvoro:// for the current user.
;
; build-installer passes with /D: PRODUCT_NAME, VERSION, IDENTIFIER, PUBLISHER,
; SCHEME, ICON, FILES (the generated list of the dist directory's files) and
; OUTFILE.

Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include "${FILES}"

!define EXE "talvoro_desktop.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define SCHEME_KEY "Software\Classes\${SCHEME}"
; The Evergreen WebView2 Runtime's client id and Microsoft's download page.
!define WEBVIEW2_CLIENT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"

Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT_NAME} ${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Japanese"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_JAPANESE} "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=${LANG_JAPANESE} "FileDescription" "${PRODUCT_NAME} インストーラー"
VIAddVersionKey /LANG=${LANG_JAPANESE} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_JAPANESE} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_JAPANESE} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_JAPANESE} "LegalCopyright" "${PUBLISHER}"

; Files of a running shell cannot be replaced or removed. Each copy is asked to
; close as the user closing its window would (taskkill without /F posts
; WM_CLOSE), and is given ten seconds to end. A copy that is still there is
; reported; a silent run then stops before it has changed anything.
!macro CLOSE_RUNNING_SHELL un
Function ${un}close_running_shell
  StrCpy $R0 0
  ${Do}
    nsExec::ExecToStack '"$SYSDIR\taskkill.exe" /IM "${EXE}"'
    Pop $0
    Pop $1
    ${If} $0 != 0
      ${Break}  ; no copy left to ask
    ${EndIf}
    IntOp $R0 $R0 + 1
    ${If} $R0 > 20
      ${Break}
    ${EndIf}
    Sleep 500
  ${Loop}
  ; An executable that is running cannot be opened for writing.
  ${Do}
    ${IfNot} ${FileExists} "$INSTDIR\${EXE}"
      ${Break}
    ${EndIf}
    ClearErrors
    FileOpen $2 "$INSTDIR\${EXE}" a
    ${IfNot} ${Errors}
      FileClose $2
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "${PRODUCT_NAME} が実行中です。${PRODUCT_NAME} を終了してから「再試行」を押してください。" \
      /SD IDCANCEL IDRETRY +2
    Abort "${PRODUCT_NAME} が実行中のため中止しました。"
  ${Loop}
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING_SHELL ""
!insertmacro CLOSE_RUNNING_SHELL "un."

; The shell needs the Evergreen WebView2 Runtime, installed per machine (64- or
; 32-bit Windows) or, without administrator rights, per user.
Function webview2_installed
  StrCpy $0 ""
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKLM "SOFTWARE\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == "0.0.0.0"
    StrCpy $0 ""
  ${EndIf}
  Push $0
FunctionEnd

Function offer_webview2
  Call webview2_installed
  Pop $0
  ${If} $0 == ""
    MessageBox MB_YESNO|MB_ICONINFORMATION \
      "${PRODUCT_NAME} の表示には Microsoft Edge WebView2 ランタイムが必要ですが、このコンピューターには見つかりません。$\r$\n$\r$\nMicrosoft のダウンロードページを開きますか?" \
      /SD IDNO IDNO done
    ExecShell "open" "${WEBVIEW2_PAGE}"
  done:
  ${EndIf}
FunctionEnd

Section "Install"
  SetShellVarContext current
  Call close_running_shell

  !insertmacro TALVORO_INSTALL_FILES
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortcut "$SMPROGRAMS\${PRODUCT_NAME}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

  ; talvoro:// for this user. The URL is one quoted argument, so spaces and
  ; option-like words in it stay inside that argument.
  WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:${PRODUCT_NAME}"
  WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${SCHEME_KEY}\DefaultIcon" "" '"$INSTDIR\${EXE}",0'
  WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\${EXE}" "%1"'

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${EXE}",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  Call offer_webview2
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.close_running_shell

  ; Only what the installer put there: a folder the user chose keeps anything else.
  !insertmacro TALVORO_UNINSTALL_FILES
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT_NAME}.lnk"

  ; The scheme stays with another installation that has claimed it since.
  ReadRegStr $0 HKCU "${SCHEME_KEY}\shell\open\command" ""
  ${If} $0 == '"$INSTDIR\${EXE}" "%1"'
    DeleteRegKey HKCU "${SCHEME_KEY}"
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
