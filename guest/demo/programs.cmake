# The demo program that scripts/run-demo.sh runs (it draws with the SDK's GE
# display-list builder, sdk/oru_ge.c), and a console program that prints and ends.
oru_guest_program(demo SOURCES demo/demo.c sdk/oru_ge.c)
oru_guest_program(hello SOURCES demo/hello.c)
