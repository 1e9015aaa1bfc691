; Per-user installer of the TALVORO desktop shell: no administrator rights, into
; the user's local programs folder; registers talvoro:// for the current user.
;
; build-installer passes with /D: PRODUCT_NAME, VERSION, IDENTIFIER, PACKAGE,
; PUBLISHER, COPYRIGHT, HOMEPAGE, SUPPORT_URL, WEBVIEW2_PAGE, SCHEME, ICON,
; FILES (the generated list of the dist directory's files), SIGN (the signing
; command, run on the installer and on the uninstaller) and OUTFILE.
;
; Exit status of the installer: 0 installed; 1 cancelled; 2 stopped before
; anything changed (the shell would not close, or the installed version could
; not be removed); 3 a newer version is installed (downgrade refused; /DOWNGRADE
; installs anyway); 4 installed, but the WebView2 Runtime is missing (silent
; runs only; the line also goes to %TEMP%\talvoro-desktop-setup.log).
; Exit status of the uninstaller: 0 removed; 1 cancelled; 2 the shell would not
; close, nothing was removed. The user's data (%LOCALAPPDATA%\<identifier>: the
; web view's profile, with the sign-in cookies) is removed only when the user
; ticks that choice, or with /PURGE in a silent run.

Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

; Signed after makensis writes them, before anything embeds or ships them.
!finalize '${SIGN} "%1"' = 0
!uninstfinalize '${SIGN} "%1"' = 0

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include "${FILES}"

!define EXE "talvoro_desktop.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define SCHEME_KEY "Software\Classes\${SCHEME}"
!define USER_DATA "$LOCALAPPDATA\${IDENTIFIER}"
!define SETUP_LOG "$TEMP\${PACKAGE}-setup.log"
; The Evergreen WebView2 Runtime's client id.
!define WEBVIEW2_CLIENT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

!define EXIT_STOPPED 2
!define EXIT_DOWNGRADE 3
!define EXIT_NO_WEBVIEW2 4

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
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
; The first language is the one for systems in neither language.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Japanese"

LangString running ${LANG_ENGLISH} "${PRODUCT_NAME} is running. Quit ${PRODUCT_NAME}, then choose Retry."
LangString running ${LANG_JAPANESE} "${PRODUCT_NAME} が実行中です。${PRODUCT_NAME} を終了してから「再試行」を押してください。"
LangString stopped_running ${LANG_ENGLISH} "Stopped: ${PRODUCT_NAME} is still running."
LangString stopped_running ${LANG_JAPANESE} "${PRODUCT_NAME} が実行中のため中止しました。"
LangString downgrade ${LANG_ENGLISH} "${PRODUCT_NAME} $R8, a newer version, is already installed. This installer (${VERSION}) does not replace it. Uninstall ${PRODUCT_NAME} first, or run this installer with /DOWNGRADE."
LangString downgrade ${LANG_JAPANESE} "より新しい ${PRODUCT_NAME} $R8 がインストールされています。このインストーラー (${VERSION}) では置き換えません。先に ${PRODUCT_NAME} をアンインストールするか、/DOWNGRADE を付けて実行してください。"
LangString old_failed ${LANG_ENGLISH} "The installed ${PRODUCT_NAME} $R8 could not be removed (status $0). Nothing was changed."
LangString old_failed ${LANG_JAPANESE} "インストール済みの ${PRODUCT_NAME} $R8 を削除できませんでした (状態 $0)。何も変更していません。"
LangString webview2 ${LANG_ENGLISH} "${PRODUCT_NAME} needs the Microsoft Edge WebView2 Runtime, which this computer does not have.$\r$\n$\r$\nOpen Microsoft's download page of the Evergreen Runtime?"
LangString webview2 ${LANG_JAPANESE} "${PRODUCT_NAME} の表示には Microsoft Edge WebView2 ランタイムが必要ですが、このコンピューターには見つかりません。$\r$\n$\r$\nMicrosoft の Evergreen ランタイムのダウンロードページを開きますか?"
LangString program_section ${LANG_ENGLISH} "${PRODUCT_NAME} (the program)"
LangString program_section ${LANG_JAPANESE} "${PRODUCT_NAME} (プログラム)"
LangString data_section ${LANG_ENGLISH} "Also remove my data (sign-in and the app's stored data)"
LangString data_section ${LANG_JAPANESE} "データも削除する (サインイン情報とアプリが保存したデータ)"
LangString description ${LANG_ENGLISH} "${PRODUCT_NAME} Setup"
LangString description ${LANG_JAPANESE} "${PRODUCT_NAME} セットアップ"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
!macro VERSION_KEYS lang
  VIAddVersionKey /LANG=${lang} "ProductName" "${PRODUCT_NAME}"
  ; One file is both the installer and, once written, the uninstaller.
  VIAddVersionKey /LANG=${lang} "FileDescription" "${PRODUCT_NAME} Setup"
  VIAddVersionKey /LANG=${lang} "CompanyName" "${PUBLISHER}"
  VIAddVersionKey /LANG=${lang} "LegalCopyright" "${COPYRIGHT}"
  VIAddVersionKey /LANG=${lang} "FileVersion" "${VERSION}"
  VIAddVersionKey /LANG=${lang} "ProductVersion" "${VERSION}"
!macroend
!insertmacro VERSION_KEYS ${LANG_ENGLISH}
!insertmacro VERSION_KEYS ${LANG_JAPANESE}

Var old_version
Var old_dir
Var upgrading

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
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(running)" /SD IDCANCEL IDRETRY +3
    SetErrorLevel ${EXIT_STOPPED}
    Abort "$(stopped_running)"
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
    ${If} ${Silent}
      FileOpen $1 "${SETUP_LOG}" a
      FileSeek $1 0 END
      FileWrite $1 "${PRODUCT_NAME} ${VERSION} installed in $INSTDIR, but the Microsoft Edge WebView2 Runtime is missing: get the Evergreen Runtime from ${WEBVIEW2_PAGE}$\r$\n"
      FileClose $1
      SetErrorLevel ${EXIT_NO_WEBVIEW2}
    ${Else}
      MessageBox MB_YESNO|MB_ICONINFORMATION "$(webview2)" IDNO done
      ExecShell "open" "${WEBVIEW2_PAGE}"
      done:
    ${EndIf}
  ${EndIf}
FunctionEnd

Function .onInit
  ReadRegStr $old_version HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  ReadRegStr $old_dir HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $old_version != ""
    ${VersionCompare} "$old_version" "${VERSION}" $0
    ${GetParameters} $1
    ClearErrors
    ${GetOptions} $1 "/DOWNGRADE" $2
    ${If} $0 == 1
    ${AndIf} ${Errors}
      StrCpy $R8 $old_version
      MessageBox MB_OK|MB_ICONSTOP "$(downgrade)" /SD IDOK
      SetErrorLevel ${EXIT_DOWNGRADE}
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

; An upgrade (or a reinstall) first removes what the installed version put
; there, with that version's own uninstaller, silently: files this version no
; longer ships do not linger. That uninstaller keeps the user's data.
Function remove_installed_version
  ${If} $old_dir == ""
  ${OrIfNot} ${FileExists} "$old_dir\${UNINSTALLER}"
    Return
  ${EndIf}
  ; In place (_?=), so that its exit status comes back; /UPGRADE: this
  ; installer deletes the uninstaller itself, before it writes the new one.
  ExecWait '"$old_dir\${UNINSTALLER}" /S /UPGRADE _?=$old_dir' $0
  ${If} $0 != 0
    StrCpy $R8 $old_version
    MessageBox MB_OK|MB_ICONSTOP "$(old_failed)" /SD IDOK
    SetErrorLevel ${EXIT_STOPPED}
    Abort
  ${EndIf}
  ; An older uninstaller, run in place, leaves itself behind.
  Delete "$old_dir\${UNINSTALLER}"
  RMDir "$old_dir"
FunctionEnd

Section "Install"
  SetShellVarContext current
  Call close_running_shell
  Call remove_installed_version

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
  WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "${HOMEPAGE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "HelpLink" "${SUPPORT_URL}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${EXE}",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  ; In place, so that the caller gets the uninstaller's own exit status.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S _?=$INSTDIR'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetTime} "" "L" $0 $1 $2 $3 $4 $5 $6
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallDate" "$2$1$0"
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  Call offer_webview2
SectionEnd

Function un.delete_after_exit
  ; Nor may this process's current folder be the one to go.
  SetOutPath "$TEMP"
  GetTempFileName $1
  Delete $1
  StrCpy $1 "$1.cmd"
  FileOpen $2 $1 w
  FileWrite $2 '@echo off$\r$\ncd /d "%TEMP%"$\r$\nset tries=0$\r$\n:again$\r$\n'
  FileWrite $2 'del /f /q "$INSTDIR\${UNINSTALLER}" >nul 2>&1$\r$\n'
  FileWrite $2 'rmdir "$INSTDIR" >nul 2>&1$\r$\n'
  FileWrite $2 'if not exist "$INSTDIR" goto done$\r$\n'
  ; A folder that holds files of the user's own stays; give up after a minute.
  FileWrite $2 'set /a tries+=1$\r$\nif %tries% geq 60 goto done$\r$\n'
  FileWrite $2 'ping -n 2 127.0.0.1 >nul$\r$\ngoto again$\r$\n'
  FileWrite $2 ':done$\r$\ndel /f /q "%~f0" >nul 2>&1$\r$\n'
  FileClose $2
  ExecShell "open" "$SYSDIR\cmd.exe" '/d /c "$1"' SW_HIDE
FunctionEnd

Section "un.$(program_section)" un_program
  SectionIn RO
  SetShellVarContext current
  Call un.close_running_shell

  ; Only what the installer put there: a folder the user chose keeps anything else.
  !insertmacro TALVORO_UNINSTALL_FILES
  ${If} $EXEDIR == $INSTDIR
  ${AndIf} $upgrading != 1
    ; Run in place (_?=, the quiet uninstall command), so that the caller gets
    ; this exit status: a running program cannot delete itself, so a hidden
    ; command deletes it and the folder once this process has ended.
    Call un.delete_after_exit
  ${Else}
    Delete "$INSTDIR\${UNINSTALLER}"
  ${EndIf}
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT_NAME}.lnk"

  ; The scheme stays with another installation that has claimed it since.
  ReadRegStr $0 HKCU "${SCHEME_KEY}\shell\open\command" ""
  ${If} $0 == '"$INSTDIR\${EXE}" "%1"'
    DeleteRegKey HKCU "${SCHEME_KEY}"
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

; Unticked unless /PURGE: an upgrade and a plain uninstall keep the sign-in.
Section /o "un.$(data_section)" un_data
  RMDir /r "${USER_DATA}"
SectionEnd

; After the sections, whose numbers it uses.
Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PURGE" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${un_data} ${SF_SELECTED}
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/UPGRADE" $1
  ${IfNot} ${Errors}
    StrCpy $upgrading 1
  ${EndIf}
FunctionEnd
