# The demo program that scripts/run-demo.sh runs.
oru_guest_program(demo SOURCES demo/demo.c)
