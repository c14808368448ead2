@echo off
"%~dp0tamrel-class.exe" serve --window %*
if errorlevel 9009 pause
