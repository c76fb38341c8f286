import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { ThemeProvider, useTheme } from "./theme";

function Probe() {
  const { theme, toggle } = useTheme();
  return (
    <button type="button" onClick={toggle}>
      {theme}
    </button>
  );
}

const html = () => document.documentElement;

describe("ThemeProvider", () => {
  beforeEach(() => {
    localStorage.clear();
    html().classList.remove("dark");
  });

  it("starts light and writes nothing until the first toggle", () => {
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    expect(screen.getByRole("button").textContent).toBe("light");
    expect(html().classList.contains("dark")).toBe(false);
    expect(localStorage.getItem("hf-theme")).toBeNull();
  });

  it("adopts a stored dark after the first drawing", () => {
    localStorage.setItem("hf-theme", "dark");
    const seen: string[] = [];
    function Recorder() {
      seen.push(useTheme().theme);
      return null;
    }
    render(
      <ThemeProvider>
        <Recorder />
      </ThemeProvider>,
    );
    expect(seen[0]).toBe("light");
    expect(seen.at(-1)).toBe("dark");
    expect(html().classList.contains("dark")).toBe(true);
  });

  it.each([["Dark"], ["night"], [""], [" dark"]])("ignores the stored text %j and leaves it alone", async (stored) => {
    localStorage.setItem("hf-theme", stored);
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    expect(screen.getByRole("button").textContent).toBe("light");
    expect(localStorage.getItem("hf-theme")).toBe(stored);
    await userEvent.click(screen.getByRole("button"));
    expect(localStorage.getItem("hf-theme")).toBe("dark");
  });

  it("toggling twice returns to light and keeps light stored", async () => {
    render(
      <ThemeProvider>
        <Probe />
      </ThemeProvider>,
    );
    await userEvent.click(screen.getByRole("button"));
    expect(html().classList.contains("dark")).toBe(true);
    expect(localStorage.getItem("hf-theme")).toBe("dark");
    await userEvent.click(screen.getByRole("button"));
    expect(screen.getByRole("button").textContent).toBe("light");
    expect(html().classList.contains("dark")).toBe(false);
    expect(localStorage.getItem("hf-theme")).toBe("light");
  });

  it("outside a provider is light with a toggle that does nothing", () => {
    render(<Probe />);
    act(() => screen.getByRole("button").click());
    expect(screen.getByRole("button").textContent).toBe("light");
    expect(localStorage.getItem("hf-theme")).toBeNull();
  });
});
