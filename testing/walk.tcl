# Read-only helpers that a walk test sends into a program's own interpreter (Tk's send): which
# windows are on screen, where a widget or a tab is (to click it with real pointer events), and
# what a window shows wrong as the X server lays it out.
catch {namespace delete ::qorwalk}
namespace eval ::qorwalk {}

# Every widget below w, w first.
proc ::qorwalk::all {w} {
  set out [list $w]
  foreach c [winfo children $w] { lappend out {*}[::qorwalk::all $c] }
  return $out
}

# The mapped toplevels (menus included): path, class, title, x, y, width, height.
proc ::qorwalk::tops {} {
  set out {}
  foreach w [::qorwalk::all .] {
    if {[winfo toplevel $w] ne $w || ![winfo ismapped $w]} continue
    set title [expr {[winfo class $w] eq "Menu" ? "" : [wm title $w]}]
    lappend out [list $w [winfo class $w] $title [winfo rootx $w] [winfo rooty $w] [winfo width $w] [winfo height $w]]
  }
  return $out
}

proc ::qorwalk::opt {w name} {
  if {[catch {$w cget $name} v]} { return "" }
  return $v
}

# A ttk widget's font, from its own option or its style.
proc ::qorwalk::fontof {w} {
  set f [::qorwalk::opt $w -font]
  if {$f ne ""} { return $f }
  set style [::qorwalk::opt $w -style]
  if {$style eq ""} { set style [winfo class $w] }
  set f [ttk::style lookup $style -font]
  if {$f eq ""} { set f [ttk::style lookup . -font] }
  if {$f eq ""} { set f TkDefaultFont }
  return $f
}

# The text a label or button shows now.
proc ::qorwalk::shown {w} {
  set var [::qorwalk::opt $w -textvariable]
  if {$var ne "" && [uplevel #0 [list info exists $var]]} { return [uplevel #0 [list set $var]] }
  return [::qorwalk::opt $w -text]
}

# Whether a canvas scrolls (its view may show part of what it holds).
proc ::qorwalk::scrolls {c} {
  return [expr {[::qorwalk::opt $c -xscrollcommand] ne "" || [::qorwalk::opt $c -yscrollcommand] ne ""}]
}

# Whether w manages widgets of its own (a frame, a card canvas, a paned window...).
proc ::qorwalk::holds {w} {
  foreach c [winfo children $w] {
    if {[winfo toplevel $c] ne $c && [winfo manager $c] ne ""} { return 1 }
  }
  foreach m {pack grid place} {
    if {[llength [$m slaves $w]]} { return 1 }
  }
  return 0
}

proc ::qorwalk::describe {w} {
  set cls [winfo class $w]
  set t ""
  if {$cls eq "Canvas"} {
    foreach i [$w find all] {
      if {[$w type $i] eq "text" && [string trim [$w itemcget $i -text]] ne ""} {
        set t [string trim [$w itemcget $i -text]]
        break
      }
    }
  } elseif {$cls in {Label TLabel Button TButton Checkbutton TCheckbutton Radiobutton TRadiobutton Menubutton TMenubutton}} {
    set t [::qorwalk::shown $w]
  }
  if {[string length $t] > 40} { set t "[string range $t 0 38]…" }
  return [expr {$t eq "" ? "$w ($cls)" : "$w ($cls \"$t\")"}]
}

# The faults of one mapped toplevel, as the X server places its windows: widgets outside their
# parent, widgets smaller than they ask, texts wider than their widget, a window larger than the
# screen or off it.
proc ::qorwalk::check {top} {
  # What came in since the walk saw the window settle (a worker's status line) is laid out first, as
  # the program lays it out at its next idle moment: the look is of the layout, not of one half-done.
  update idletasks
  set faults {}
  set sw [winfo screenwidth $top]
  set sh [winfo screenheight $top]
  set tx [winfo rootx $top]; set ty [winfo rooty $top]
  set tw [winfo width $top]; set th [winfo height $top]
  if {$tw > $sw || $th > $sh} {
    lappend faults "the window is ${tw}x${th}, larger than the ${sw}x${sh} screen"
  } elseif {$tx < 0 || $ty < 0 || $tx + $tw > $sw || $ty + $th > $sh} {
    lappend faults "the window (${tw}x${th}+$tx+$ty) lies partly off the ${sw}x${sh} screen"
  }
  if {[winfo class $top] eq "Menu"} { return $faults }
  foreach w [lrange [::qorwalk::all $top] 1 end] {
    if {[winfo toplevel $w] ne $top} continue
    set cls [winfo class $w]
    set p [winfo parent $w]
    set mgr [winfo manager $w]
    if {![winfo viewable $w]} {
      # Squeezed off: held by a geometry manager in a parent on screen, yet not shown. A canvas or a
      # text unmaps the windows it scrolls out of view; a hidden page leaves what it holds mapped.
      if {![winfo ismapped $w] && $mgr in {pack grid} && [winfo viewable $p]} {
        lappend faults "[::qorwalk::describe $w]: squeezed off its parent $p ([winfo width $p]x[winfo height $p])"
      }
      continue
    }
    set x [winfo rootx $w]; set y [winfo rooty $w]
    set wd [winfo width $w]; set ht [winfo height $w]
    # Inside the parent, except a window that a scrolling canvas or a text moves through its view.
    set px [winfo rootx $p]; set py [winfo rooty $p]
    set pw [winfo width $p]; set ph [winfo height $p]
    set scrolled [expr {$mgr eq "text" || ($mgr eq "canvas" && [::qorwalk::scrolls $p])}]
    if {!$scrolled && ($x < $px || $y < $py || $x + $wd > $px + $pw || $y + $ht > $py + $ph)} {
      lappend faults "[::qorwalk::describe $w]: lies at [expr {$x - $px}],[expr {$y - $py}] ${wd}x${ht}, outside its parent $p (${pw}x${ph})"
    }
    # As large as it asks. A frame asks for what it holds and is judged by that; a list, a text or
    # a scrolling canvas asks for a number of rows it can show fewer of; an entry that a drawn
    # field (a canvas) holds gets the field's width, and the field is judged.
    set rw [winfo reqwidth $w]; set rh [winfo reqheight $w]
    set shrinks [expr {$cls in {Treeview Text Listbox} || ($cls eq "Canvas" && [::qorwalk::scrolls $w])
                       || ($cls eq "Entry" && $mgr eq "canvas")}]
    set judged [expr {$cls eq "Canvas" || ![::qorwalk::holds $w]}]
    set across 1; set down 1
    if {$cls eq "Canvas"} {
      # A canvas left at Tk's default size (10 by 7 cm) asks for nothing of its own.
      lassign [lrange [$w configure -width] 3 4] default now
      if {[winfo pixels $w $default] == [winfo pixels $w $now]} { set across 0 }
      lassign [lrange [$w configure -height] 3 4] default now
      if {[winfo pixels $w $default] == [winfo pixels $w $now]} { set down 0 }
    }
    # A window the placer gives a size of its own (-width, -height) is that size whatever it asks:
    # the converter's video surface, fitted to the picture's shape.
    if {$mgr eq "place"} {
      array set placed [place info $w]
      if {[info exists placed(-width)] && $placed(-width) ne ""} { set across 0 }
      if {[info exists placed(-height)] && $placed(-height) ne ""} { set down 0 }
      array unset placed
    }
    if {$judged && !$shrinks && (($across && $wd < $rw - 1) || ($down && $ht < $rh - 1))} {
      lappend faults "[::qorwalk::describe $w]: gets ${wd}x${ht} of the ${rw}x${rh} px it asks"
    }
    if {$cls eq "TPanedwindow" || $cls eq "Panedwindow"} {
      set horizontal [expr {[::qorwalk::opt $w -orient] eq "horizontal"}]
      foreach pane [$w panes] {
        if {![winfo ismapped $pane]} {
          lappend faults "[::qorwalk::describe $pane]: a pane of $w not shown"
          continue
        }
        set got [expr {$horizontal ? [winfo width $pane] : [winfo height $pane]}]
        set want [expr {$horizontal ? [winfo reqwidth $pane] : [winfo reqheight $pane]}]
        if {$got < $want - 1} {
          lappend faults "[::qorwalk::describe $pane]: a pane of $w gets $got of the $want px it asks [expr {$horizontal ? {across} : {down}}]"
        }
      }
    }
    # The text fits its widget.
    if {$cls in {Label TLabel Button TButton Checkbutton TCheckbutton Radiobutton TRadiobutton Menubutton TMenubutton}} {
      set t [::qorwalk::shown $w]
      set wrap [::qorwalk::opt $w -wraplength]
      if {$wrap eq "" && [string index $cls 0] eq "T"} {
        set style [::qorwalk::opt $w -style]
        set wrap [ttk::style lookup [expr {$style eq "" ? $cls : $style}] -wraplength]
      }
      set image [::qorwalk::opt $w -image]
      set compound [::qorwalk::opt $w -compound]
      set wrapping [expr {$wrap ne "" && ![catch {winfo pixels $w $wrap} px] && $px > 0}]
      # A wrapping text is judged by the size it asks.
      if {$t eq "" || $wrapping || ($image ne "" && $compound in {"" none image})} continue
      set f [::qorwalk::fontof $w]
      set need 0
      set lines [split $t "\n"]
      foreach line $lines { set need [expr {max($need, [font measure $f $line])}] }
      set needh [expr {[llength $lines] * [font metrics $f -linespace]}]
      set frame 0
      if {[string index $cls 0] ne "T"} {
        set frame [expr {2 * ([winfo pixels $w [::qorwalk::opt $w -borderwidth]] + [winfo pixels $w [::qorwalk::opt $w -highlightthickness]])}]
      }
      if {$need + $frame > $wd || $needh + $frame > $ht} {
        lappend faults "[::qorwalk::describe $w]: its text needs [expr {$need + $frame}]x[expr {$needh + $frame}] px in ${wd}x${ht} ($f)"
      }
    } elseif {$cls eq "Canvas" && ![::qorwalk::scrolls $w]} {
      set x0 [$w canvasx 0]; set y0 [$w canvasy 0]
      foreach i [$w find all] {
        if {[$w type $i] ne "text" || [$w itemcget $i -state] eq "hidden" || [string trim [$w itemcget $i -text]] eq ""} continue
        set b [$w bbox $i]
        if {$b eq ""} continue
        lassign $b bx0 by0 bx1 by1
        # Tk's text bounding box runs one pixel past the glyphs on every side.
        if {$bx0 + 1 < $x0 || $by0 + 1 < $y0 || $bx1 - 1 > $x0 + $wd || $by1 - 1 > $y0 + $ht} {
          set t [string trim [$w itemcget $i -text]]
          lappend faults "$w (Canvas text \"$t\"): drawn over [expr {$bx0 + 1 - $x0}],[expr {$by0 + 1 - $y0}]-[expr {$bx1 - 1 - $x0}],[expr {$by1 - 1 - $y0}], outside the ${wd}x${ht} canvas ([$w itemcget $i -font])"
        }
      }
    }
  }
  return $faults
}


# The notebooks on screen below w that no other notebook below w holds.
proc ::qorwalk::notebooks {w} {
  set out {}
  foreach c [winfo children $w] {
    if {[winfo toplevel $c] eq $c || ![winfo viewable $c]} continue
    if {[winfo class $c] eq "TNotebook"} { lappend out $c } else { lappend out {*}[::qorwalk::notebooks $c] }
  }
  return $out
}

# Each tab of a notebook: its text and a point of the screen inside it ("" "" when none shows).
proc ::qorwalk::tabs {nb} {
  set page [$nb select]
  set band [expr {$page eq "" ? 20 : max(2, [winfo y $page])}]
  set y [expr {$band / 2}]
  set out {}
  set i 0
  foreach t [$nb tabs] {
    set xs {}
    for {set x 0} {$x < [winfo width $nb]} {incr x 2} {
      if {[$nb identify tab $x $y] eq $i} { lappend xs $x }
    }
    if {[llength $xs]} {
      set cx [expr {([lindex $xs 0] + [lindex $xs end]) / 2}]
      lappend out [list [$nb tab $t -text] [expr {[winfo rootx $nb] + $cx}] [expr {[winfo rooty $nb] + $y}]]
    } else {
      lappend out [list [$nb tab $t -text] "" ""]
    }
    incr i
  }
  return $out
}

# The widgets on screen below top that show `label` (a label's or button's text, or a text a
# canvas draws), each with the point of the screen at its centre.
proc ::qorwalk::find {top label} {
  set out {}
  set label [string trim $label]
  foreach w [::qorwalk::all $top] {
    if {[winfo toplevel $w] ne $top || ![winfo viewable $w]} continue
    set cls [winfo class $w]
    set hit 0
    if {$cls eq "Canvas"} {
      foreach i [$w find all] {
        if {[$w type $i] eq "text" && [string trim [$w itemcget $i -text]] eq $label} { set hit 1 }
      }
    } elseif {$cls in {Label TLabel Button TButton Checkbutton TCheckbutton Radiobutton TRadiobutton Menubutton TMenubutton}} {
      set hit [expr {[string trim [::qorwalk::shown $w]] eq $label}]
    }
    if {$hit} {
      lappend out [list $w [expr {[winfo rootx $w] + [winfo width $w] / 2}] [expr {[winfo rooty $w] + [winfo height $w] / 2}]]
    }
  }
  return $out
}

# The geometry of everything on screen, to tell when a window has settled.
proc ::qorwalk::signature {} {
  set s {}
  foreach t [::qorwalk::tops] {
    foreach w [::qorwalk::all [lindex $t 0]] {
      if {[winfo ismapped $w]} { lappend s $w [winfo geometry $w] }
    }
  }
  return [join $s]
}

# The first row of the first list on screen below top: the list and a point of the screen inside
# the row's first column ("" when no list shows a row).
proc ::qorwalk::first_row {top} {
  foreach w [::qorwalk::all $top] {
    if {[winfo class $w] ne "Treeview" || [winfo toplevel $w] ne $top || ![winfo viewable $w]} continue
    set items [$w children {}]
    if {![llength $items]} continue
    set b [$w bbox [lindex $items 0]]
    if {$b eq ""} continue
    lassign $b x y bw bh
    return [list $w [expr {[winfo rootx $w] + $x + min($bw / 3, 120)}] [expr {[winfo rooty $w] + $y + $bh / 2}]]
  }
  return ""
}

# The first widget of class cls on screen below w ("" when none).
proc ::qorwalk::first_of {w cls} {
  foreach c [::qorwalk::all $w] {
    if {[winfo class $c] eq $cls && [winfo viewable $c]} { return $c }
  }
  return ""
}

# Every widget of class cls on screen below w, in the order of the widget tree.
proc ::qorwalk::all_of {w cls} {
  set out {}
  foreach c [::qorwalk::all $w] {
    if {[winfo class $c] eq $cls && [winfo viewable $c]} { lappend out $c }
  }
  return $out
}

# The dropdowns on screen below top that a click opens: each box that is not disabled, with the
# point of the screen inside its arrow, where the box draws it and the pointer finds the box (a box
# under another widget or scrolled out of its view is left out).
proc ::qorwalk::dropdowns {top} {
  set out {}
  foreach w [::qorwalk::all $top] {
    if {[winfo class $w] ne "TCombobox" || [winfo toplevel $w] ne $top || ![winfo viewable $w]} continue
    if {[$w instate disabled]} continue
    set y [expr {[winfo height $w] / 2}]
    for {set x [expr {[winfo width $w] - 1}]} {$x > 0} {incr x -1} {
      if {[string match *arrow* [$w identify element $x $y]]} break
    }
    if {$x <= 0} continue
    set rx [expr {[winfo rootx $w] + $x - 3}]
    set ry [expr {[winfo rooty $w] + $y}]
    if {[winfo containing $rx $ry] ne $w} continue
    lappend out [list $w $rx $ry]
  }
  return $out
}

# The open list of the dropdown cb: the list's window, its place and size on the screen, its window
# id, and the colours of its rows and of its selected row ("" while no list shows).
proc ::qorwalk::dropdown_list {cb} {
  set p $cb.popdown
  if {![winfo exists $p] || ![winfo ismapped $p]} { return "" }
  set out [list $p [winfo rootx $p] [winfo rooty $p] [winfo width $p] [winfo height $p] [winfo id $p]]
  foreach opt {-background -selectbackground} {
    lassign [winfo rgb $p.f.l [$p.f.l cget $opt]] r g b
    lappend out [format #%02x%02x%02x [expr {$r >> 8}] [expr {$g >> 8}] [expr {$b >> 8}]]
  }
  return $out
}

# The point of the screen in the middle of row index of the open list of the dropdown cb, the row
# scrolled into view, once the layout the program has due is done: Tk lays the list out in an idle
# callback after the list maps, and until then the list is one pixel high, its rows all at its top.
# "" while no list shows, or while the pointer there would not find that row.
proc ::qorwalk::dropdown_row {cb index} {
  set l $cb.popdown.f.l
  if {![winfo exists $l] || ![winfo ismapped $cb.popdown]} { return "" }
  update idletasks
  $l see $index
  update idletasks
  set b [$l bbox $index]
  if {$b eq ""} { return "" }
  lassign $b x y bw bh
  set rx [expr {[winfo rootx $l] + $x + 10}]
  set ry [expr {[winfo rooty $l] + $y + $bh / 2}]
  if {[winfo containing $rx $ry] ne $l || [$l nearest [expr {$ry - [winfo rooty $l]}]] != $index} { return "" }
  return [list $rx $ry]
}

# The place in w of its element whose name matches pattern, as x y width height ("" when its layout
# has none across w's middle): the run of it across the middle row, then down its middle column.
proc ::qorwalk::element_box {w pattern} {
  set h [winfo height $w]
  set xs {}
  for {set x 0} {$x < [winfo width $w]} {incr x} {
    if {[string match $pattern [$w identify element $x [expr {$h / 2}]]]} { lappend xs $x }
  }
  if {![llength $xs]} { return "" }
  set cx [expr {([lindex $xs 0] + [lindex $xs end]) / 2}]
  set ys {}
  for {set y 0} {$y < $h} {incr y} {
    if {[string match $pattern [$w identify element $cx $y]]} { lappend ys $y }
  }
  return [list [lindex $xs 0] [lindex $ys 0] [expr {[lindex $xs end] - [lindex $xs 0] + 1}] [expr {[lindex $ys end] - [lindex $ys 0] + 1}]]
}

# The parts of window top where a theme's light defaults show on a dark window unless the program
# gives its own colours: each dropdown's field and each tree, judged by their two-pixel edge (where
# the theme draws its bevel; their texts lie inside it), and each check or radio button's indicator,
# judged whole. Each as kind, widget and its place within top (x y width height); a part the pointer
# would not find at its middle (under another window, or scrolled out of its view) is left out.
proc ::qorwalk::light_parts {top} {
  set out {}
  set tx [winfo rootx $top]; set ty [winfo rooty $top]
  foreach w [::qorwalk::all $top] {
    if {[winfo toplevel $w] ne $top || ![winfo viewable $w]} continue
    set cls [winfo class $w]
    set box [list 0 0 [winfo width $w] [winfo height $w]]
    switch -- $cls {
      TCombobox { set kind field }
      Treeview { set kind tree }
      TCheckbutton - TRadiobutton {
        set kind indicator
        set box [::qorwalk::element_box $w *indicator*]
        if {$box eq ""} continue
      }
      default continue
    }
    lassign $box x y bw bh
    set x [expr {[winfo rootx $w] + $x}]; set y [expr {[winfo rooty $w] + $y}]
    if {[winfo containing [expr {$x + $bw / 2}] [expr {$y + $bh / 2}]] ne $w} continue
    lappend out [list $kind $w [expr {$x - $tx}] [expr {$y - $ty}] $bw $bh]
  }
  return $out
}


# Each widget below top as it is laid out: its path below top, its class, the size it asks and the
# size it gets, and for a widget that shows text, the font Tk draws it in ("family size weight").
proc ::qorwalk::sizes {top} {
  set out {}
  set cut [expr {$top eq "." ? 0 : [string length $top]}]
  foreach w [lrange [::qorwalk::all $top] 1 end] {
    if {[winfo toplevel $w] ne $top} continue
    set cls [winfo class $w]
    set font ""
    if {[string index $cls 0] eq "T" || $cls eq "Treeview"} {
      set font [::qorwalk::fontof $w]
    } else {
      set font [::qorwalk::opt $w -font]
    }
    if {$font ne ""} {
      set font [list [font actual $font -family] [font actual $font -size] [font actual $font -weight]]
    }
    lappend out [list [string range $w $cut end] $cls [winfo reqwidth $w]x[winfo reqheight $w] \
                     [winfo width $w]x[winfo height $w] $font]
  }
  return $out
}

# The elements a layout (as `ttk::style layout` gives it) draws, outermost first.
proc ::qorwalk::elements {layout} {
  set out {}
  for {set i 0} {$i < [llength $layout]} {} {
    lappend out [lindex $layout $i]
    incr i
    while {$i < [llength $layout] && [string index [lindex $layout $i] 0] eq "-"} {
      if {[lindex $layout $i] eq "-children"} { lappend out {*}[::qorwalk::elements [lindex $layout $i+1]] }
      incr i 2
    }
  }
  return $out
}

# What the themed widgets below top take from their styles, as the theme draws them: for each style
# a widget takes (a tree's headings and a notebook's tabs too), the layout it is drawn by, and for
# each option that the layout's elements or the widget itself read of the style (and that the widget
# does not give itself), its value in each of a list of states (a font as "family size weight").
# Pairs of a key ("style option", "style layout") and its value.
proc ::qorwalk::styles {top} {
  # What a widget of the class asks of its style itself, beside its elements: the text and selection
  # colours of a field, a tree's rows.
  array set own {
    TCombobox {-foreground -selectbackground -selectforeground -selectborderwidth -insertcolor -insertwidth}
    TEntry {-foreground -selectbackground -selectforeground -selectborderwidth -insertcolor -insertwidth}
    Treeview {-rowheight -indent -background -foreground -font}
    TNotebook {-tabmargins -tabposition}
    Tab {-expand}
  }
  array set given {}
  foreach w [lrange [::qorwalk::all $top] 1 end] {
    if {[winfo toplevel $w] ne $top} continue
    set cls [winfo class $w]
    if {![regexp {^T[A-Z]} $cls] && $cls ne "Treeview"} continue
    set style [::qorwalk::opt $w -style]
    if {$style eq ""} { set style $cls }
    set parts [list $style $cls]
    if {$cls eq "Treeview"} { lappend parts $style.Heading Heading }
    if {$cls eq "TNotebook"} { lappend parts $style.Tab Tab }
    foreach {s kind} $parts {
      # An option the widget sets itself is not the style's; one another widget of the style leaves
      # to it is.
      set mine {}
      if {$s eq $style} {
        foreach entry [$w configure] {
          if {[llength $entry] == 5 && [lindex $entry 4] ne ""} { lappend mine [lindex $entry 0] }
        }
      }
      if {![info exists given($s)]} {
        set given($s) [list $kind $mine]
      } else {
        set given($s) [list $kind [::qorwalk::both [lindex $given($s) 1] $mine]]
      }
    }
  }
  set states {{} active pressed focus selected readonly disabled alternate {readonly focus}
    {active selected} {active pressed} {readonly active} {disabled selected}}
  set out {}
  foreach style [lsort [array names given]] {
    lassign $given($style) kind mine
    if {[catch {ttk::style layout $style} layout]} { set layout "" }
    lappend out "$style layout" $layout
    set options {}
    foreach e [::qorwalk::elements $layout] {
      if {![catch {ttk::style element options $e} read]} { lappend options {*}$read }
    }
    if {[info exists own($kind)]} { lappend options {*}$own($kind) }
    foreach option [lsort -unique $options] {
      if {$option in $mine} continue
      set values {}
      foreach state $states {
        set v [ttk::style lookup $style $option $state]
        if {$option eq "-font" && $v ne "" && ![catch {font actual $v} actual]} {
          set v [list [font actual $v -family] [font actual $v -size] [font actual $v -weight]]
        }
        lappend values $v
      }
      lappend out "$style $option" $values
    }
  }
  return $out
}

# The items of list a that list b holds too.
proc ::qorwalk::both {a b} {
  set out {}
  foreach x $a { if {$x in $b} { lappend out $x } }
  return $out
}

# The fields on screen below top that take typed keys now (entries, spin boxes, dropdowns that are
# not read-only, text boxes), each with a point of the screen inside it where a click finds it.
proc ::qorwalk::fields {top} {
  set out {}
  foreach w [::qorwalk::all $top] {
    if {[winfo toplevel $w] ne $top || ![winfo viewable $w]} continue
    set cls [winfo class $w]
    if {$cls ni {Entry TEntry Spinbox TSpinbox TCombobox Text}} continue
    # Tk's file dialog draws its list of files in a frame of the entry's class.
    if {[winfo children $w] ne "" && $cls eq "TEntry"} continue
    if {$cls in {TEntry TSpinbox TCombobox}} {
      if {[$w instate disabled] || [$w instate readonly]} continue
    } elseif {[::qorwalk::opt $w -state] ne "normal"} continue
    set rx [expr {[winfo rootx $w] + min(8, [winfo width $w] / 2)}]
    set ry [expr {[winfo rooty $w] + [winfo height $w] / 2}]
    if {[winfo containing $rx $ry] ne $w} continue
    lappend out [list $w $rx $ry]
  }
  return $out
}

# What field w holds.
proc ::qorwalk::field_text {w} {
  if {[winfo class $w] eq "Text"} { return [$w get 1.0 end-1c] }
  return [$w get]
}

# What field w holds, through the string commands Tk's own scripts run on a key and on a field:
# lower-cased, compared without case, searched.
proc ::qorwalk::field_lower {w} {
  set t [::qorwalk::field_text $w]
  if {![string equal -nocase $t [string toupper $t]] || [string first $t $t] != 0} { return "" }
  return [string tolower $t]
}

# The parts of Tk's file dialog or folder chooser d that take keys: its name field, the buttons
# that post its menus (the folder's path, the file type), its list of files, and its Cancel.
proc ::qorwalk::dialog_parts {d} {
  set name ""; set menus {}; set list ""; set cancel ""
  foreach w [::qorwalk::all $d] {
    if {![winfo viewable $w]} continue
    switch -- [winfo class $w] {
      TEntry { if {[winfo children $w] eq "" && $name eq ""} { set name $w } }
      TMenubutton { if {![$w instate disabled]} { lappend menus $w } }
      Canvas { if {$list eq ""} { set list $w } }
      TButton { if {[::qorwalk::shown $w] eq "Cancel"} { set cancel $w } }
    }
  }
  return [list $name $menus $list $cancel]
}
