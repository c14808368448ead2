@echo off
if not exist "%~dp0tamrel-class.exe" goto unpack
"%~dp0tamrel-class.exe" serve --window --listen 0.0.0.0:8080 %*
if errorlevel 9009 pause
exit /b %errorlevel%
rem Opened from the zip's window, this file alone was copied to a temporary folder.
rem Packaged in code page 866, which cmd reads on a Russian Windows.
:unpack
echo Рядом с serve-class.cmd нет tamrel-class.exe: похоже, serve-class.cmd открыт из окна архива.
echo Сначала распакуйте весь архив (правой кнопкой мыши по архиву - "Извлечь все..." - "Извлечь")
echo и запустите serve-class.cmd из распакованной папки.
echo.
echo There is no tamrel-class.exe beside serve-class.cmd: it seems to be opened from the zip's window.
echo First unpack the whole zip (right-click it - "Extract All..." - "Extract"), then start serve-class.cmd
echo from the unpacked folder.
pause
exit /b 1
