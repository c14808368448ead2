@echo off
rem The class server for a set beside this file: double-click it, or drop a
rem set's folder onto it. Without a folder it serves the first folder here
rem (in name order) that holds answers.csv.
rem 127.0.0.1:8080 is this computer only; 0.0.0.0:8080 lets the class in
rem (README.txt says what Windows Firewall then asks).
setlocal
set "LISTEN=127.0.0.1:8080"
set "CLASS_SET=%~1"
if not "%~2"=="" set "LISTEN=%~2"
pushd "%~dp0"
if defined CLASS_SET goto serve
for /d %%D in (*) do if not defined CLASS_SET if exist "%%~fD\answers.csv" set "CLASS_SET=%%~fD"
if defined CLASS_SET goto serve
echo No class set beside serve.cmd: make one first, for example
echo     tamrel-class make --roster class.csv --out set
echo or drop the folder of a set onto serve.cmd.
goto end

:serve
echo Ctrl+C stops the server; the results stay in the database it names.
echo.
tamrel-class.exe serve --set "%CLASS_SET%" --listen %LISTEN%
if errorlevel 1 echo The server did not start, or stopped on an error: see above.

:end
echo.
pause
