  ; Ends the report service started from this folder (only that one), so that its file can be replaced or removed.
  nsExec::Exec `powershell -NoProfile -NonInteractive -Command "Get-Process kv-report-service -ErrorAction SilentlyContinue | Where-Object { $$_.Path -eq '$INSTDIR\kv-report-service.exe' } | Stop-Process -Force"`
