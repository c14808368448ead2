@echo off
"%~dp0tamrel-class.exe" serve --window %*
