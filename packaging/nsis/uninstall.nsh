  DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "KorvaneReportService"
  ; What the launcher and the updater wrote stays unless the player agrees: versions\ holds the saves.
  MessageBox MB_YESNO|MB_ICONQUESTION "Also remove the installed simulator versions (versions, with your saves), the updater's files (kvupd) and the launcher's settings and log?" /SD IDNO IDNO korvane_keep_data
    RMDir /r "$INSTDIR\versions"
    RMDir /r "$INSTDIR\kvupd"
    Delete "$INSTDIR\config.ini"
    Delete "$INSTDIR\descriptions.json"
    Delete "$INSTDIR\current.log"
  korvane_keep_data:
