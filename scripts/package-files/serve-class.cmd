@echo off
"%~dp0tamrel-class.exe" serve --window --listen 0.0.0.0:8080 %*
if errorlevel 9009 pause
