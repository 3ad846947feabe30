import math, os
# Draws the toolbar images and the icons as XPM; run it from anywhere to redraw them.
OUT=os.path.dirname(os.path.abspath(__file__))
CHARS=[c for c in "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789#$%&'()*+,-./:;<=>?@[]^_`{|}~!"]

def render(size, shapes, ss=4):
    """shapes: list of (inside(x,y)->bool, colour(x,y)->(r,g,b)) in unit coords 0..1, later on top."""
    img=[]
    for py in range(size):
        row=[]
        for px in range(size):
            acc=[0,0,0]; n=0
            for sy in range(ss):
                for sx in range(ss):
                    x=(px+(sx+0.5)/ss)/size; y=(py+(sy+0.5)/ss)/size
                    col=None
                    for inside,colour in shapes:
                        if inside(x,y): col=colour(x,y)
                    if col: acc=[a+c for a,c in zip(acc,col)]; n+=1
            if n*2<ss*ss: row.append(None)
            else: row.append(tuple(a/n for a in acc))
        img.append(row)
    return img

def quantize(img, k):
    pix=[p for r in img for p in r if p is not None]
    uniq=sorted(set(pix))
    assert len(uniq)>=k, (len(uniq),k)
    d=lambda a,b: sum((x-y)**2 for x,y in zip(a,b))
    centers=[uniq[0]]
    while len(centers)<k:
        centers.append(max(uniq,key=lambda p:min(d(p,c) for c in centers)))
    for _ in range(12):
        groups=[[] for _ in centers]
        for p in uniq: groups[min(range(k),key=lambda i:d(p,centers[i]))].append(p)
        for i,g in enumerate(groups):
            if g: centers[i]=tuple(sum(c)/len(g) for c in zip(*g))
    # final: every centre must be used; snap each centre to its nearest pixel colour
    cols=[tuple(int(max(0,min(255,round(v)))) for v in c) for c in centers]
    assign=lambda p: min(range(k),key=lambda i:d(p,cols[i]))
    used=set(assign(p) for p in uniq)
    for i in range(k):
        if i not in used:  # give it the pixel farthest from its centre
            far=max(uniq,key=lambda p:d(p,cols[assign(p)]))
            cols[i]=tuple(int(round(v)) for v in far); used=set(assign(p) for p in uniq)
    assert len(set(cols))==k and len(used)==k, (len(set(cols)), len(used), k)
    return [[None if p is None else assign(p) for p in r] for r in img], cols

def xpm(name, img, ncolours):
    size=len(img)
    q,cols=quantize(img, ncolours-1)
    assert len(CHARS)>=ncolours
    lines=['/* XPM */','static const char* const %s_xpm[] = {'%name,
           '"%d %d %d 1",'%(size,size,ncolours), '"  c None",']
    for i,c in enumerate(cols): lines.append('"%s c #%02X%02X%02X",'%(CHARS[i],*c))
    rows=['"'+''.join(' ' if v is None else CHARS[v] for v in r)+'"' for r in q]
    lines.append(',\n'.join(rows)); lines.append('};')
    open(os.path.join(OUT,name+'.xpm'),'w').write('\n'.join(lines)+'\n')

def shade(base, k=0.45):
    return lambda x,y: tuple(min(255,c*(1.3-k*y-0.25*x)) for c in base)
def rect(x0,y0,x1,y1): return lambda x,y: x0<=x<=x1 and y0<=y<=y1
def circle(cx,cy,r): return lambda x,y:(x-cx)**2+(y-cy)**2<=r*r
def poly(pts):
    def inside(x,y):
        c=False; n=len(pts)
        for i in range(n):
            (x1,y1),(x2,y2)=pts[i],pts[(i+1)%n]
            if (y1>y)!=(y2>y) and x<(x2-x1)*(y-y1)/(y2-y1)+x1: c=not c
        return c
    return inside
def radial(base,cx,cy):
    return lambda x,y: tuple(min(255,c*(1.3-1.1*math.hypot(x-cx+0.12,y-cy+0.12))) for c in base)
def band(f,w): return lambda x,y: abs(f(x,y))<w

YEL=(230,180,40); BLUE=(150,200,240); GREEN=(40,170,60); RED=(210,40,40); WHITE=(255,255,255)
S=16
# Each toolbar image in two forms: 16 px as the toolbar asks for it, and 32 px (the
# same drawing, finer) for screens at twice the density.
def tool(name, shapes, ncolours):
    xpm(name, render(S, shapes), ncolours)
    xpm(name+'_32', render(2*S, shapes), 2*ncolours)
# 1 open folder with a sheet
tool('tool_upload_files', [
  (poly([(.05,.25),(.35,.25),(.42,.33),(.9,.33),(.9,.85),(.05,.85)]), shade((190,140,30))),
  (rect(.25,.1,.75,.6), shade(BLUE,.3)),
  (poly([(.05,.45),(.8,.45),(.98,.45),(.86,.9),(.02,.9)]), shade(YEL))], 32)
# 2 folder
tool('tool_upload_directory', [
  (poly([(.05,.2),(.38,.2),(.46,.3),(.95,.3),(.95,.85),(.05,.85)]), shade((200,150,30))),
  (rect(.05,.38,.95,.88), shade(YEL))], 32)
# 3 green round button with a white tick
tick=poly([(.25,.5),(.35,.4),(.45,.52),(.68,.25),(.78,.35),(.45,.72)])
tool('tool_upload_now', [(circle(.5,.5,.47),radial(GREEN,.5,.5)),(tick,shade(WHITE,.15))], 32)
# 4 red round button
tool('tool_stop_upload', [(circle(.5,.5,.47),radial(RED,.5,.5))], 31)
# 5/6 green arrows
up=poly([(.5,.05),(.92,.5),(.66,.5),(.66,.95),(.34,.95),(.34,.5),(.08,.5)])
down=poly([(.5,.95),(.92,.5),(.66,.5),(.66,.05),(.34,.05),(.34,.5),(.08,.5)])
tool('tool_move_up', [(up,shade(GREEN,.6))], 12)
tool('tool_move_down', [(down,shade(GREEN,.6))], 12)
# 7 two green arrows bent into a circle
def arc(lo,hi):
    def f(x,y):
        r=math.hypot(x-.5,y-.5); a=math.atan2(y-.5,x-.5)%(2*math.pi)
        return .25<=r<=.4 and lo<=a<=hi
    return f
tool('tool_reset_item', [
  (arc(0.3,2.8),radial(GREEN,.5,.5)),(arc(3.45,5.95),radial(GREEN,.5,.5)),
  (poly([(.58,.82),(.4,.96),(.38,.62)]),shade((30,140,50))),
  (poly([(.42,.18),(.6,.04),(.62,.38)]),shade((30,140,50)))], 32)
# 8 sheet with a red cross
tool('tool_delete_item', [
  (poly([(.15,.05),(.65,.05),(.85,.25),(.85,.95),(.15,.95)]), shade(BLUE,.35)),
  (band(lambda x,y:(x-.5)-(y-.55),.09), lambda x,y:(220-60*y,30,30)),
  (band(lambda x,y:(x-.5)+(y-.55),.09), lambda x,y:(220-60*y,30,30))], 35)
# 9 blue-grey window with a light-blue panel
tool('tool_preferences', [
  (rect(.04,.08,.96,.92), shade((110,130,160))),
  (rect(.04,.08,.96,.24), shade((60,80,120))),
  (rect(.14,.34,.86,.82), shade(BLUE,.4))], 32)

# Our own icons: a blue tile with a white arrow rising over a green moor.
def icon(size, n):
    tile=lambda x,y: (min(x,1-x)>.02 and min(y,1-y)>.02) and not (
        (min(x,1-x)<.18 and min(y,1-y)<.18 and math.hypot(min(x,1-x)-.18,min(y,1-y)-.18)>.16))
    hill=lambda x,y: tile(x,y) and y>.72-.08*math.sin(x*math.pi*1.6)
    arrow=poly([(.5,.12),(.8,.45),(.6,.45),(.6,.76),(.4,.76),(.4,.45),(.2,.45)])
    return render(size,[(tile,lambda x,y:(40+40*x,70+60*(1-y),170+70*(1-y))),
                        (hill,lambda x,y:(40,120+60*(1-y),60)),
                        (arrow,lambda x,y:(255,255,255-40*y))], ss=4 if size<=32 else 2)
xpm('velmor_16', icon(16,32), 32)
xpm('velmor_32', icon(32,64), 64)
xpm('velmor_256', icon(256,80), 80)
xpm('iconsmall', icon(16,32), 32)
xpm('iconsmall_32', icon(32,64), 64)

# brmclient.svg, the scalable icon, is written by hand from the same shapes.
# PNG copies of the icon for the desktop (the hicolor theme takes PNG and SVG), and the
# about box's splash picture. Written without an imaging library: zlib and a CRC.
import struct, zlib
def png(path, img, background=None):
    """img: rows of (r,g,b) or None (transparent unless a background is given)."""
    h=len(img); w=len(img[0])
    raw=b''
    for row in img:
        raw+=b'\0'
        for p in row:
            if p is None: raw+=bytes(background+(255,)) if background else b'\0\0\0\0'
            else: raw+=bytes(int(max(0,min(255,round(c)))) for c in p)+b'\xff'
    def chunk(kind,data):
        return struct.pack('>I',len(data))+kind+data+struct.pack('>I',zlib.crc32(kind+data)&0xffffffff)
    data=b'\x89PNG\r\n\x1a\n'+chunk(b'IHDR',struct.pack('>IIBBBBB',w,h,8,6,0,0,0))
    data+=chunk(b'IDAT',zlib.compress(raw,9))+chunk(b'IEND',b'')
    open(os.path.join(OUT,path),'wb').write(data)

# Every size the icon theme asks for, down to the 48 px that is its least.
for size in (16,32,48,64,128,256):
    png('brmclient_%d.png'%size, icon(size,0))

# The splash picture: the icon's scene drawn large (a white arrow rising over a green
# moor under a blue sky) in a frame of one flat colour, FRAME, that nothing else in the
# about box has, so a test can tell from a screenshot that the picture was shown.
FRAME=(23,61,107)
FONT={'V':["10001","10001","10001","10001","01010","01010","00100"],
      'E':["11111","10000","10000","11110","10000","10000","11111"],
      'L':["10000","10000","10000","10000","10000","10000","11111"],
      'M':["10001","11011","10101","10101","10001","10001","10001"],
      'O':["01110","10001","10001","10001","10001","10001","01110"],
      'R':["11110","10001","10001","11110","10100","10010","10001"]}
def letters(word, x0, y0, cell):
    """Block letters: unit-square test for the text's cells."""
    def inside(x,y):
        col=int((x-x0)/cell); row=int((y-y0)/cell)
        if x<x0 or y<y0 or row>6: return False
        ch, c=divmod(col,6)
        return ch<len(word) and c<5 and FONT[word[ch]][row][c]=='1'
    return inside
W=200; F=6/200
scene=[(lambda x,y:True, lambda x,y:(40+50*y,90+90*y,170+70*y)),
       (lambda x,y: y>.62-.07*math.sin(x*math.pi*1.6), lambda x,y:(40,110+70*(1-y),60)),
       (lambda x,y: y>.74-.05*math.sin(x*math.pi*2.3+1), lambda x,y:(30,95+60*(1-y),50)),
       (poly([(.5,.1),(.78,.42),(.6,.42),(.6,.72),(.4,.72),(.4,.42),(.22,.42)]), lambda x,y:(255,255,250-30*y)),
       (letters("VELMOR",.5-(6*6-1)*.0125/2,.8,.0125), lambda x,y:(255,255,255)),
       (lambda x,y: min(x,1-x,y,1-y)<F, lambda x,y:FRAME)]
png('velmor_splash.png', render(W,scene,ss=2))
# The same picture at twice the size, for screens at twice the density.
png('velmor_splash_2x.png', render(2*W,scene,ss=2))
