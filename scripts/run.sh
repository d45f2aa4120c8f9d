#!/usr/bin/env bash
echo "Nothing runs yet: the daemons are still being built."
