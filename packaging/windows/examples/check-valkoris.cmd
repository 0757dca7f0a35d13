@echo off
rem Runs the check on one configuration file and keeps its status; for a
rem scheduled task (check-valkoris-task.xml) or by hand. The status is
rem %ERRORLEVEL%: 100 the database answered, 97 the configuration or key
rem file is not usable, 99 usage or no connection, anything else a failed
rem count (its code, never 0 or 100).
setlocal
set CONFIG=%~1
if "%CONFIG%"=="" set CONFIG=C:\MERIDOLAN\MERIDOLAN.INI
set LOG=%ProgramData%\VALKORIS\last-check.txt
"%ProgramFiles%\VALKORIS\valkoris.exe" "%CONFIG%" > "%LOG%" 2>&1
set STATUS=%ERRORLEVEL%
echo status %STATUS% >> "%LOG%"
exit /b %STATUS%
