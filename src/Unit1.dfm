object Form1: TForm1
  Left = 402
  Top = 345
  Width = 406
  Height = 96
  Caption = 'Form1'
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  OldCreateOrder = False
  PixelsPerInch = 96
  TextHeight = 13
  object Button1: TButton
    Left = 216
    Top = 0
    Width = 75
    Height = 25
    Caption = 'С потоком'
    TabOrder = 0
    OnClick = Button1Click
  end
  object Button2: TButton
    Left = 216
    Top = 32
    Width = 75
    Height = 25
    Caption = 'Без потока'
    TabOrder = 1
    OnClick = Button2Click
  end
  object Button3: TButton
    Left = 304
    Top = 0
    Width = 89
    Height = 25
    Caption = 'Приостановить'
    TabOrder = 2
    OnClick = Button3Click
  end
  object Button4: TButton
    Left = 304
    Top = 32
    Width = 89
    Height = 25
    Caption = 'Продолжить'
    TabOrder = 3
    OnClick = Button4Click
  end
end
