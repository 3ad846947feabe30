// Dialog tests: being written.
