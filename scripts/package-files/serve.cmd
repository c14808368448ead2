@echo off
if not exist "%~dp0tamrel-class.exe" goto unpack
"%~dp0tamrel-class.exe" serve --window %*
if errorlevel 9009 pause
exit /b %errorlevel%
rem Opened from the zip's window, this file alone was copied to a temporary folder.
rem Packaged in code page 866, which cmd reads on a Russian Windows.
:unpack
echo Рядом с serve.cmd нет tamrel-class.exe: похоже, serve.cmd открыт из окна архива.
echo Сначала распакуйте весь архив (правой кнопкой мыши по архиву - "Извлечь все..." - "Извлечь")
echo и запустите serve.cmd из распакованной папки.
echo.
echo There is no tamrel-class.exe beside serve.cmd: it seems to be opened from the zip's window.
echo First unpack the whole zip (right-click it - "Extract All..." - "Extract"), then start serve.cmd
echo from the unpacked folder.
pause
exit /b 1
