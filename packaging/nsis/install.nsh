  ; The report service starts at each logon of this user, on the loopback port, with its spool under LOCALAPPDATA.
  IfFileExists "$INSTDIR\kv-report-service.exe" 0 korvane_no_report_service
    CreateDirectory "$LOCALAPPDATA\Korvane\reports"
    WriteRegStr HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "KorvaneReportService" '"$INSTDIR\kv-report-service.exe" --listen 127.0.0.1:52800 --spool "$LOCALAPPDATA\Korvane\reports"'
    Exec '"$INSTDIR\kv-report-service.exe" --listen 127.0.0.1:52800 --spool "$LOCALAPPDATA\Korvane\reports"'
  korvane_no_report_service:
