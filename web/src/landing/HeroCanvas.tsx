// The decorative 3-D layer behind the landing page's header: a slowly turning shell of soft
// points in the accent colour that leans towards the pointer. Nothing is drawn under the
// reduced-motion preference or in a tiny element; the 3-D engine is fetched on first use.
import { onCleanup, onMount } from 'solid-js';

const ACCENTS: Record<string, number> = {
  blue: 0x42aeec,
  purple: 0x8b5cf6,
  green: 0x22c55e,
  red: 0xf87171,
};
const POINTS = 260;

function accentColour(): number {
  try {
    return ACCENTS[localStorage.getItem('color-accent') ?? ''] ?? ACCENTS.blue!;
  } catch {
    return ACCENTS.blue!;
  }
}

const VERTEX = `
  attribute float size;
  uniform float uTime;
  uniform float uBase;
  varying float vPulse;
  void main() {
    vec4 view = modelViewMatrix * vec4(position, 1.0);
    vPulse = 0.8 + 0.2 * sin(0.8 * uTime + 2.0 * position.x + position.y);
    gl_PointSize = uBase * size * vPulse / -view.z;
    gl_Position = projectionMatrix * view;
  }`;

const FRAGMENT = `
  uniform vec3 uColor;
  varying float vPulse;
  void main() {
    float d = length(gl_PointCoord - vec2(0.5));
    float alpha = (1.0 - smoothstep(0.0, 0.5, d)) * 0.7 * vPulse;
    gl_FragColor = vec4(uColor * vPulse, alpha);
  }`;

export default function HeroCanvas(props: { class?: string }) {
  let host!: HTMLDivElement;
  let stop = () => {};
  let unmounted = false;

  const start = async () => {
    if (window.matchMedia?.('(prefers-reduced-motion: reduce)').matches) return;
    const THREE = await import('three');
    if (unmounted) return;
    const rect = host.getBoundingClientRect();
    if (rect.width < 80 || rect.height < 80) return;

    // Without WebGL (a software display, a blocked GPU) the layer simply stays empty: asked
    // first, because the engine reports a failed context as an error before it throws.
    const probe = document.createElement('canvas');
    if (!(probe.getContext('webgl2') ?? probe.getContext('webgl'))) return;

    const ratio = Math.min(window.devicePixelRatio || 1, 2);
    const camera = new THREE.PerspectiveCamera(55, rect.width / rect.height, 0.1, 100);
    camera.position.z = 4.5;
    let renderer: InstanceType<typeof THREE.WebGLRenderer>;
    try {
      renderer = new THREE.WebGLRenderer({ alpha: true, antialias: true });
    } catch {
      return;
    }
    renderer.setPixelRatio(ratio);
    renderer.setSize(rect.width, rect.height);
    renderer.domElement.style.opacity = '0.55';
    renderer.domElement.style.width = '100%';
    renderer.domElement.style.height = '100%';
    host.append(renderer.domElement);

    const positions = new Float32Array(POINTS * 3);
    const sizes = new Float32Array(POINTS);
    for (let i = 0; i < POINTS; i++) {
      // A uniformly random direction on the sphere, at a radius of 2 ± 0.3.
      const u = Math.random() * 2 - 1;
      const phi = Math.random() * Math.PI * 2;
      const s = Math.sqrt(1 - u * u);
      const r = 2 + (Math.random() * 2 - 1) * 0.3;
      positions.set([r * s * Math.cos(phi), r * s * Math.sin(phi), r * u], i * 3);
      sizes[i] = 0.5 + Math.random() * 0.5;
    }
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute('position', new THREE.BufferAttribute(positions, 3));
    geometry.setAttribute('size', new THREE.BufferAttribute(sizes, 1));
    const baseSize = (w: number, h: number) => (Math.min(w, h) / 500) * ratio * 36;
    const uniforms = {
      uTime: { value: 0 },
      uBase: { value: baseSize(rect.width, rect.height) },
      uColor: { value: new THREE.Color(accentColour()) },
    };
    const material = new THREE.ShaderMaterial({
      uniforms,
      vertexShader: VERTEX,
      fragmentShader: FRAGMENT,
      transparent: true,
      depthWrite: false,
      blending: THREE.AdditiveBlending,
    });
    const sphere = new THREE.Points(geometry, material);
    const scene = new THREE.Scene();
    scene.add(sphere);

    const pointer = { x: window.innerWidth / 2, y: window.innerHeight / 2 };
    const onPointer = (e: PointerEvent) => {
      pointer.x = e.clientX;
      pointer.y = e.clientY;
    };
    const onAccent = () => uniforms.uColor.value.setHex(accentColour());
    window.addEventListener('pointermove', onPointer);
    window.addEventListener('qvn:accent-change', onAccent);
    const resize = new ResizeObserver(([entry]) => {
      const { width, height } = entry!.contentRect;
      if (width < 10 || height < 10) return;
      camera.aspect = width / height;
      camera.updateProjectionMatrix();
      renderer.setSize(width, height);
      uniforms.uBase.value = baseSize(width, height);
    });
    resize.observe(host);

    const started = performance.now();
    let frame = requestAnimationFrame(function draw(now) {
      uniforms.uTime.value = (now - started) / 1000;
      const targetY = 0.08 + (pointer.x / window.innerWidth - 0.5) * 0.3;
      const targetX = (pointer.y / window.innerHeight - 0.5) * 0.15;
      sphere.rotation.y += (targetY - sphere.rotation.y) * 0.04;
      sphere.rotation.x += (targetX - sphere.rotation.x) * 0.05;
      renderer.render(scene, camera);
      frame = requestAnimationFrame(draw);
    });

    stop = () => {
      cancelAnimationFrame(frame);
      window.removeEventListener('pointermove', onPointer);
      window.removeEventListener('qvn:accent-change', onAccent);
      resize.disconnect();
      geometry.dispose();
      material.dispose();
      renderer.dispose();
      renderer.domElement.remove();
    };
  };
  onMount(() => void start());

  onCleanup(() => {
    unmounted = true;
    stop();
  });

  return (
    <div
      ref={host}
      class={`pointer-events-none absolute inset-0 ${props.class ?? ''}`}
      aria-hidden="true"
      data-hero-canvas
    />
  );
}
